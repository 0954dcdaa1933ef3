#!/usr/bin/python3
"""The web page in a real browser: headless Chromium, driven by chromedriver
through Selenium, opens the page a running monitor serves, finds the calls,
searches one, sees a new call appear at the top without a reload, and reads
both charts' bars. It prints READY when the test may place the new call, and
LIVE <ms> once the call is on the page. Exit status 77: skipped (the reason on
standard output); 1: a check failed (which one on standard output)."""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time

SKIP = 77
LIVE_LIMIT_S = 10
PAGE_LOAD_LIMIT_S = 20


def skip(reason):
    print("SKIP: " + reason, flush=True)
    sys.exit(SKIP)


def fail(reason):
    print("FAILED: " + reason, flush=True)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--calls", type=int, required=True)
    parser.add_argument("--search", required=True)
    parser.add_argument("--search-finds", required=True)
    parser.add_argument("--new-number", required=True)
    parser.add_argument("--hostile-name", required=True)
    parser.add_argument("--day-heights", required=True)
    parser.add_argument("--hour-heights", required=True)
    parser.add_argument("--screenshot", required=True)
    args = parser.parse_args()

    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
    except ImportError:
        skip("python3-selenium is not installed (tools/install-deps.sh installs it)")
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    driver_path = shutil.which("chromedriver")
    if not browser or not driver_path:
        skip("chromium and chromium-driver are not installed (tools/install-deps.sh installs them)")

    profile = tempfile.mkdtemp(prefix="kestran-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=800,1000", "--user-data-dir=" + profile):
        options.add_argument(flag)
    # Chromium will not start as root with its sandbox; users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    try:
        driver = webdriver.Chrome(service=Service(executable_path=driver_path), options=options)
    except Exception as error:  # noqa: BLE001 - any start failure is a skip with its words
        skip("Chromium did not start: " + str(error).splitlines()[0])
    driver.set_page_load_timeout(PAGE_LOAD_LIMIT_S)
    try:
        check_page(driver, By, args)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def rows(driver, By):
    """The rows' texts; empty while the page is being replaced or a row removed.

    A row of the page being replaced reads as a stale element, or, when the driver
    meets it half-way, as its inspector's "Node with given id does not belong to the
    document": both are read again by the caller, whose deadline still holds.
    """
    from selenium.common.exceptions import (StaleElementReferenceException,
                                            WebDriverException)
    try:
        return [row.text for row in driver.find_elements(By.CSS_SELECTOR, "#calls tbody tr")]
    except StaleElementReferenceException:
        return []
    except WebDriverException as error:
        if "does not belong to the document" in str(error):
            return []
        raise


def rows_once(driver, By, done):
    """The rows once `done` holds for them (or the page's time is up)."""
    deadline = time.monotonic() + PAGE_LOAD_LIMIT_S
    while True:
        found = rows(driver, By)
        if done(found) or time.monotonic() > deadline:
            return found
        time.sleep(0.02)


def check_page(driver, By, args):
    driver.get(args.url)
    shown = rows(driver, By)
    if len(shown) != args.calls:
        fail("the page shows %d calls, not %d: %r" % (len(shown), args.calls, shown))
    if not any(args.hostile_name in row for row in shown):
        fail("the hostile name is not shown as text: %r" % shown)
    if driver.execute_script("return window.kestranAlerted === true"):
        fail("a caller's name ran as script")

    box = driver.find_element(By.NAME, "q")
    box.send_keys(args.search)
    box.submit()
    found = rows_once(driver, By, lambda found: "q=" in driver.current_url and
                      driver.execute_script("return document.readyState") == "complete" and
                      len(found) == 1)
    if len(found) != 1 or args.search_finds not in found[0]:
        fail("searching %r found %r" % (args.search, found))

    driver.get(args.url.rstrip("/") + "/pictures")
    for chart, expected in (("per-day", json.loads(args.day_heights)),
                            ("per-hour", json.loads(args.hour_heights))):
        svg = driver.find_element(By.ID, chart)
        if svg.size["height"] <= 0 or svg.size["width"] <= 0:
            fail("the chart %s is not drawn: %r" % (chart, svg.size))
        heights = [int(bar.get_attribute("height"))
                   for bar in svg.find_elements(By.CSS_SELECTOR, "rect.bar")]
        if heights != expected:
            fail("the chart %s has the bars %r, not %r" % (chart, heights, expected))
    driver.get(args.url)
    # The page's script opens the live stream once the page has loaded.
    time.sleep(0.5)
    print("READY", flush=True)
    placed = time.monotonic()
    while time.monotonic() < placed + LIVE_LIMIT_S:
        top = rows(driver, By)
        if top and args.new_number in top[0]:
            print("LIVE %d" % ((time.monotonic() - placed) * 1000), flush=True)
            break
        time.sleep(0.02)
    else:
        fail("the new call never appeared at the top: %r" % rows(driver, By)[:3])

    driver.save_screenshot(args.screenshot)
    print("PAGE OK", flush=True)


if __name__ == "__main__":
    main()

// The receiver on the simulated PC: how modem lines become calls (the headers, the
// one-blank rule, the completing line, RING, noise between lines, long lines),
// what the call log gets, the return-from-Windows re-initialisation, and the
// resident run's checks and rescheduling.
#include "callerid/receiver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "callerid/call_collection.h"
#include "callerid/modem_lines.h"
#include "tests/callerid/callerid_fixture.h"
#include "tests/support/receiver_seam.h"
#include "tests/support/test_names.h"

namespace kestran {
namespace {

// The log line of a call whose report brought only a number: date and time come from the simulated
// clock, and the name is the default text.
constexpr std::string_view kLoggedCall =
    "03/21/95    02:30pm     555-123-4567     NAME NOT RECEIVED\r\n";

// Each sweep climbs from 1000 to 2000 Hz in six tones and falls back in six, so the peak sounds
// twice in a row. Two sweeps make the 24 tones that the resident tests count.
std::vector<Tone> ring_tones() {
  std::vector<Tone> tones;
  for (int sweep = 0; sweep < 2; ++sweep) {
    for (int hz = 1000; hz <= 2000; hz += 200) tones.push_back({hz, 20});
    for (int hz = 2000; hz >= 1000; hz -= 200) tones.push_back({hz, 20});
  }
  return tones;
}

class ReceiverTest : public CallerIdTest {
 protected:
  // No seconds for the call window, so poll() is not held up by it. Tests that need a window on
  // the screen set their own time.
  ReceiverTest() { run.popup_seconds = 0; }
  // With this header set, a number line only stores its value, and the call waits for a name or
  // message line to complete it.
  void names_from_modem() { set_field(config.record.name_header, "NAME ="); }
};

TEST_F(ReceiverTest, DefaultNumberLineCompletesAndLogsTheCall) {
  deliver("NMBR = 5551234567\r");
  poll();
  EXPECT_EQ(log_contents(), kLoggedCall);
  // The count of calls survives the reset that empties the number and puts the default name back.
  EXPECT_EQ(state.call().total_calls, 1);
  // The record is reset for the next call once the window has gone.
  EXPECT_EQ(state.call().number.view(), "");
  EXPECT_EQ(state.call().name.view(), "NAME NOT RECEIVED");
}

// More calls at once than windows may wait: the oldest windows go, and each is
// handed over first with what its window would have told (here, a failed append).
TEST_F(ReceiverTest, ABurstBeyondTheWindowsQueueHandsOverEachDroppedWindow) {
  // A directory in the log file's place cannot be opened for appending, so every report has to say
  // that its call was not logged.
  std::filesystem::create_directory(config.log_file_path);  // every append fails
  std::vector<std::string> dropped;
  state.tell_dropped_windows_to(
      [&dropped](const QueuedCall& queued) { dropped.push_back(call_report(queued)); });
  // Four more than the queue holds, so exactly four windows must be dropped.
  constexpr std::size_t kBurst = kQueuedCallCapacity + 4;
  std::string burst;
  for (std::size_t i = 0; i < kBurst; ++i)
    burst += "NMBR = 55512340" + std::to_string(10 + i) + "\r";
  deliver(burst);
  // Takes in the calls without poll(), and the queue is still full afterwards, which is what the
  // checks below count.
  receive_calls(state);
  EXPECT_EQ(state.queued_calls().size(), kQueuedCallCapacity);
  // Stops the test on a wrong count, because the loop below relies on it for the calls it names.
  ASSERT_EQ(dropped.size(), kBurst - kQueuedCallCapacity);
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    EXPECT_THAT(dropped[i], ::testing::StartsWith("call NOT LOGGED (" + config.log_file_path));
    // The oldest go first, in order of arrival: the first dropped is 555-123-4010 and the fourth
    // 555-123-4013, which leaves 4014 at the front of the queue.
    EXPECT_THAT(dropped[i], ::testing::HasSubstr(" 555-123-40" + std::to_string(10 + i) + " "));
  }
  EXPECT_THAT(call_report(state.queued_calls().front()), ::testing::HasSubstr(" 555-123-4014 "));
}

TEST_F(ReceiverTest, ControlBytesLineFeedsAndRepeatedReturnsChangeNothing) {
  // The control bytes sit inside the header and inside the number, and both must still read as if
  // the bytes were not there. The extra returns make empty lines, which add no call.
  deliver("\r\n\x01NM\aBR = 555\t1234567\r\r\n\r");
  poll();
  EXPECT_EQ(log_contents(), kLoggedCall);
}

TEST_F(ReceiverTest, ALineSplitAcrossRunsIsFinishedByTheLaterRun) {
  deliver("NMBR = 555");
  poll();
  EXPECT_FALSE(log_exists());
  deliver("1234567\r", 100);
  // The second piece arrives at 100 ms on the simulated clock, so time has to pass before the next
  // run can find it.
  pc.wait_for_input(200);
  poll();
  EXPECT_EQ(log_contents(), kLoggedCall);
}

struct BlankCase {
  std::string line;
  std::string number;
};

class OneBlankRuleTest : public ReceiverTest, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(OneBlankRuleTest, OnlyTheFirstBlankAfterTheHeaderIsDropped) {
  names_from_modem();  // so that the number line only stores its value
  deliver(GetParam().line + "\r");
  poll();
  // The number is stored just as it came. The dashes seen in the log appear only when a call
  // completes, which the name header holds off here.
  EXPECT_EQ(state.call().number.view(), GetParam().number);
  // Even a number line with nothing after its header counts as a call.
  EXPECT_EQ(state.call().total_calls, 1);
}

// Two blanks after the header leave one in the number, so only a single blank is treated as a
// separator. The last case sends 33 digits and keeps the first 29, the most that the field holds.
INSTANTIATE_TEST_SUITE_P(Blanks, OneBlankRuleTest,
                         ::testing::Values(BlankCase{"NMBR =5551234567", "5551234567"},
                                           BlankCase{"NMBR = 5551234567", "5551234567"},
                                           BlankCase{"NMBR =  5551234567", " 5551234567"},
                                           BlankCase{"NMBR =", ""}, BlankCase{"NMBR = ", ""},
                                           BlankCase{"NMBR = 123456789012345678901234567890123",
                                                     "12345678901234567890123456789"}),
                         [](const ::testing::TestParamInfo<BlankCase>& param_info) {
                           return test_name(param_info.param.line);
                         });

TEST_F(ReceiverTest, WithNamesFromTheModemTheNameLineCompletesTheCall) {
  names_from_modem();
  deliver("NMBR = 5551234567\r");
  poll();
  // The number alone leaves no trace yet, neither in the log nor on the screen.
  EXPECT_FALSE(log_exists());
  EXPECT_EQ(pc.screen(), TextScreen{});

  deliver("NAME = JOHN SMITH\r");
  poll();
  EXPECT_EQ(log_contents(), "03/21/95    02:30pm     555-123-4567     JOHN SMITH\r\n");
}

TEST_F(ReceiverTest, WithNamesFromTheModemAMessageLineCompletesWithItsText) {
  names_from_modem();
  // The message takes the name's place, so its text ends up in the log's name column.
  deliver("NMBR = 5551234567\rMESG = OUT OF AREA\r");
  poll();
  EXPECT_EQ(log_contents(), "03/21/95    02:30pm     555-123-4567     OUT OF AREA\r\n");
}

TEST_F(ReceiverTest, EveryNumberLineCountsACallWhetherOrNotItCompletes) {
  names_from_modem();
  // Each line overwrites the number before it, so three calls are counted while only the last
  // number is held.
  deliver("NMBR = 1\rNMBR = 2\rNMBR = 3\r");
  poll();
  EXPECT_EQ(state.call().total_calls, 3);
  EXPECT_EQ(state.call().number.view(), "3");
  EXPECT_FALSE(log_exists());
}

TEST_F(ReceiverTest, ModemDatesAndTimesAreStoredInTheirForms) {
  set_field(config.record.date_header, "DATE =");
  set_field(config.record.time_header, "TIME =");
  // The modem sends no year, so 0415 becomes 04/15/95 with the clock's year. The time 0905 is
  // logged as 09:05 without am or pm, padded to the same column width as 02:30pm.
  deliver("DATE = 0415\rTIME = 0905\rNMBR = 5551234567\r");
  poll();
  EXPECT_EQ(log_contents(), "04/15/95    09:05       555-123-4567     NAME NOT RECEIVED\r\n");
}

TEST_F(ReceiverTest, ZeroHeadersMatchLinesThatBeginWithZeroAsTheDate) {
  // The header "0" matches the line's first character and is taken off, leaving "415". The line
  // goes to the date alone, so the time stays empty.
  deliver("0415\r");
  poll();
  EXPECT_EQ(state.call().date.view(), "415");
  EXPECT_EQ(state.call().time.view(), "");

  // The date header "0" means the clock's date all the same.
  deliver("NMBR = 5551234567\r");
  poll();
  EXPECT_EQ(log_contents(), kLoggedCall);
}

TEST_F(ReceiverTest, AHeaderSetToAnEmptyTextMatchesNoLine) {
  // An empty text is a prefix of every line, so without a rule of its own it would store
  // "ANYTHING" as the date.
  set_field(config.record.date_header, "");
  names_from_modem();
  deliver("ANYTHING\r");
  poll();
  EXPECT_EQ(state.call().date.view(), "");
}

TEST_F(ReceiverTest, RingSoundsTheRingWhenTheRingerIsOn) {
  config.record.ringer = 1;
  deliver("RING\r");
  poll();
  EXPECT_EQ(pc.tones(), ring_tones());

  // Clears the first ring's tones, so the empty list below can speak for the second line alone.
  pc.clear_sounds();
  config.record.ringer = 0;
  deliver("RING\r");
  poll();
  EXPECT_TRUE(pc.tones().empty());
}

// Counts what the receiver hands to the deliveries.
struct RecordingDelivery final : CallDelivery {
  void deliver_call(const CallRecord& call) override { numbers.emplace_back(call.number.view()); }
  void deliver_ring(int ring_number, const LocalDateTime& at) override {
    rings.push_back(ring_number);
    ring_times.push_back(at);
  }
  std::string delivery_status() const override { return "recording"; }
  std::vector<std::string> numbers;
  std::vector<int> rings;
  std::vector<LocalDateTime> ring_times;
};

TEST_F(ReceiverTest, EachRingIsCountedForTheDeliveriesAndASilenceStartsTheCountAgain) {
  RecordingDelivery delivery;
  state.deliver_to(delivery);
  deliver("RING\rNMBR = 5551234567\r");
  deliver("RING\r", 6000);
  // The first two rings are 6 seconds apart and belong to one call, even with a number line
  // between them. This one follows a full silence, so the expected counts are 1, 2, 1.
  deliver("RING\r", 6000 + kRingSilenceMs);  // a new call's first ring
  poll();
  for (int later_ring = 0; later_ring < 2; ++later_ring) {
    // The first poll sees only what arrived at time zero. Each wait then moves the clock on to the
    // next ring.
    pc.wait_for_input(kWaitForever);
    poll();
  }
  EXPECT_EQ(delivery.rings, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(delivery.ring_times.front(), kMarch21At1430);
  // A delivery gets the completed call with its number already in dashed form, and gets it once.
  EXPECT_EQ(delivery.numbers, (std::vector<std::string>{"555-123-4567"}));
}

TEST_F(ReceiverTest, OnlyTheExactRingLineRings) {
  config.record.ringer = 1;
  // Both headers are chosen to collide with the ring line. RING is still taken as a ring before
  // the headers are tried, so no call is counted for it.
  set_field(config.record.number_header, "RING");
  set_field(config.record.message_header, "ring");
  deliver("RING\rring\r");
  poll();
  EXPECT_EQ(pc.tones(), ring_tones());
  EXPECT_EQ(state.call().total_calls, 0);
  // The message header matched all of "ring" and left nothing after it, and that empty text
  // replaced the default name.
  EXPECT_EQ(state.call().name.view(), "");  // "ring" went through the headers

  pc.clear_sounds();
  // No longer the exact ring line, so it falls to the number header: the blank after RING is
  // dropped and "2" is the number.
  deliver("RING 2\r");
  poll();
  EXPECT_TRUE(pc.tones().empty());
  EXPECT_EQ(state.call().total_calls, 1);
  // A 1-character number and its 11 blanks; the name that "ring" stored is empty.
  EXPECT_EQ(log_contents(), "03/21/95    02:30pm     2" + std::string(11, ' ') + "     \r\n");
}

TEST_F(ReceiverTest, NameBytesFromTheModemAreKeptAsReceivedButDelete) {
  names_from_modem();
  // Bytes above 7F reach the log unchanged, and the final 7F is logged as a question mark.
  deliver("NMBR = 5551234567\rNAME = M\x9A\x4CLER \xE1\xFF\x80\x7F\r");
  poll();
  EXPECT_EQ(log_contents(),
            "03/21/95    02:30pm     555-123-4567     M\x9A\x4CLER \xE1\xFF\x80?\r\n");
}

TEST(ModemLinesTest, ALongLineKeepsItsFirst77Characters) {
  LineBuffer line;
  std::string hundred;
  // Cycles through 90 printable characters, so no byte is dropped as a control byte and the text
  // shows which part of the line was kept.
  for (int i = 0; i < 100; ++i) hundred.push_back(static_cast<char>('!' + i % 90));
  // Bytes beyond the limit are still taken without ending the line; only the return does that.
  for (const char c : hundred) EXPECT_FALSE(take_modem_byte(line, static_cast<std::uint8_t>(c)));
  EXPECT_TRUE(take_modem_byte(line, '\r'));
  EXPECT_EQ(line_text(line), hundred.substr(0, 77));

  // The next line starts afresh.
  for (const char c : std::string_view("AB")) take_modem_byte(line, static_cast<std::uint8_t>(c));
  EXPECT_TRUE(take_modem_byte(line, '\r'));
  // Nothing of the longer line before may show, although both lines use the same buffer.
  EXPECT_EQ(line_text(line), "AB");
}

TEST_F(ReceiverTest, TheFirstRunStartsReceivingWithAnEmptyRecord) {
  ReceiverData& data = ReceiverSeam::data(state);
  // Leftovers are planted before the first run, which has to clear them itself because no modem
  // line arrives.
  data.call.total_calls = 7;
  data.call.number.assign("junk");
  poll();
  EXPECT_TRUE(pc.serial().receiving());
  EXPECT_TRUE(data.receiver_ready);
  EXPECT_EQ(state.call().total_calls, 0);
  EXPECT_EQ(state.call().number.view(), "");
  EXPECT_EQ(state.call().name.view(), "NAME NOT RECEIVED");
}

// The hot-key popup may not open over a window, and may once the windows are gone.
TEST_F(ReceiverTest, ReceiverIsBusyWhileTheWindowIsOpen) {
  run.popup_seconds = 5;
  // Left empty unless the moment is reached, so a callback that never ran fails the comparison
  // instead of passing by a default.
  std::optional<bool> busy_during_window;
  std::optional<bool> popup_during_window;
  // Halfway through the 5 seconds, while poll() is still showing the window.
  at_moment(2500, [&] {
    busy_during_window = state.showing_windows();
    popup_during_window = state.popup_may_open();
  });
  deliver("NMBR = 5551234567\r");
  poll();
  EXPECT_EQ(busy_during_window, true);
  EXPECT_EQ(popup_during_window, false);
  EXPECT_FALSE(state.showing_windows());
  EXPECT_TRUE(state.popup_may_open());
  // A true answer from popup_may_open also marks the popup as open, which holds back a resident
  // run's work until this call ends it.
  state.popup_closed();
}

// A modem that vanishes and returns: what it sent before is gone with it.
class LostModemTest : public ReceiverTest {
 protected:
  void unplug_and_return() {
    pc.serial().fail_while_open({"/dev/ttyUSB0", "Input/output error"});
    // This run lets the receiver meet the failure before the port is closed and opened again.
    poll();
    pc.serial().com_close();
    pc.serial().com_open(PortRecord{});
    pc.serial().com_enable_receive();
  }
};

TEST_F(LostModemTest, AHalfLineBeforeTheLossIsNotFinishedByTheReturningModem) {
  deliver("NMBR = 847555");
  poll();
  unplug_and_return();
  // The return at the front would finish a half line that had been kept, and 847555 would be
  // logged as a call of its own.
  deliver("\r\nRING\r\nNMBR = 5551234567\r");
  poll();
  EXPECT_EQ(log_contents(), kLoggedCall);
}

TEST_F(LostModemTest, ACallCollectedBeforeTheLossIsNotCarriedIntoTheNextOne) {
  names_from_modem();
  set_field(config.record.date_header, "DATE =");
  deliver("DATE = 0101\rNMBR = 8475550001\r");
  poll();
  unplug_and_return();
  deliver("NMBR = 5551234567\rNAME = JOHN SMITH\r");
  poll();
  // The date header is still set, yet the clock's date appears: the 0101 of the lost call went
  // with its number.
  EXPECT_EQ(log_contents(), "03/21/95    02:30pm     555-123-4567     JOHN SMITH\r\n");
}

// With names from the modem, a call that has its number but never gets its name.
class NamelessCallTest : public ReceiverTest {
 protected:
  NamelessCallTest() { names_from_modem(); }

  // The monitor's wait loop until `end_ms`: when the log first got a line.
  std::optional<std::int64_t> run_monitor_until(std::int64_t end_ms) {
    std::optional<std::int64_t> first_logged;
    while (pc.now_ms() < end_ms) {
      poll();
      // Checked after every run and kept only once, so the result is the clock's time at the first
      // log line, or empty if none was written.
      if (!first_logged && log_exists()) first_logged = pc.now_ms();
      // The wait is taken from the receiver's own due time, so the clock comes to rest where the
      // call falls due and the test can name that moment exactly.
      pc.wait_for_input(ms_until_call_due(ReceiverSeam::data(state), 1000));
    }
    return first_logged;
  }
};

TEST_F(NamelessCallTest, IsLoggedThreeSecondsAfterItsLastReportLine) {
  set_field(config.record.date_header, "DATE =");
  set_field(config.record.time_header, "TIME =");
  deliver("DATE = 0415\rNMBR = 5551234567\r");
  deliver("TIME = 0905\r", 1200);  // moves the due time on
  // The number line alone would be due at 3000 ms. The time line at 1200 ms starts the three
  // seconds again, so the call is logged at 4200 ms.
  EXPECT_EQ(run_monitor_until(10000), 4200);
  EXPECT_EQ(log_contents(), "04/15/95    09:05       555-123-4567     NAME NOT RECEIVED\r\n");

  // Started afresh: the next call takes nothing of it.
  deliver("NMBR = 5559876543\rNAME = JANE DOE\r", 11000);
  run_monitor_until(12000);
  // The second report brings neither date nor time, so both come from the clock. The 0415 and 0905
  // of the first call must not show up again.
  EXPECT_EQ(log_contents(),
            "04/15/95    09:05       555-123-4567     NAME NOT RECEIVED\r\n"
            "03/21/95    02:30pm     555-987-6543     JANE DOE\r\n");
}

TEST_F(NamelessCallTest, IsLoggedAtTheNextRingBeforeTheNextCall) {
  config.record.ringer = 1;
  deliver("RING\rNMBR = 5551234567\r");
  deliver("RING\rNMBR = 5559876543\rNAME = JANE DOE\r", 1000);
  run_monitor_until(1500);  // before the first call would have been due
  // The nameless call is written first, as the second RING closes it before the next number can
  // overwrite its own.
  EXPECT_EQ(log_contents(),
            std::string(kLoggedCall) + "03/21/95    02:30pm     555-987-6543     JANE DOE\r\n");
  EXPECT_EQ(pc.tones(), [] {
    std::vector<Tone> both = ring_tones();
    const std::vector<Tone> second = ring_tones();
    both.insert(both.end(), second.begin(), second.end());
    return both;
  }());
  EXPECT_EQ(state.call().total_calls, 2);
}

TEST_F(NamelessCallTest, ANameThatComesWithinTheSecondsCompletesTheCallAsUsual) {
  deliver("NMBR = 5551234567\r");
  // Arrives 100 ms before the call would fall due. The monitor then runs on well past that moment,
  // so a second log line for the same call would be seen.
  deliver("NAME = JOHN SMITH\r", 2900);
  run_monitor_until(10000);
  EXPECT_EQ(log_contents(), "03/21/95    02:30pm     555-123-4567     JOHN SMITH\r\n");
}

TEST_F(NamelessCallTest, WithoutANumberNothingIsDue) {
  set_field(config.record.date_header, "DATE =");
  // A date without a number is not a call, so neither the ring nor the seconds that follow may
  // write it to the log.
  deliver("DATE = 0415\rRING\r");
  run_monitor_until(10000);
  EXPECT_FALSE(log_exists());
}

class ResidentReceiverTest : public ReceiverTest {
 protected:
  ResidentReceiverTest() {
    // In this mode each run ends by asking for the next one, unlike the foreground monitor, which
    // runs in its own loop.
    run.run_mode = RunMode::kModeInstall;
    config.record.ringer = 1;
  }
  SimulatedDos& dos() { return pc.dos(); }
};

TEST_F(ResidentReceiverTest, EveryRunAsksForTheNextThreeTicksLater) {
  deliver("RING\r");
  poll();
  EXPECT_EQ(pc.tones().size(), 24U);
  EXPECT_EQ(dos().scheduled_runs, std::vector<std::int32_t>{3});
}

TEST_F(ResidentReceiverTest, ARunWhileDosIsBusyOrThePopupIsOpenOnlyReschedules) {
  deliver("RING\r");
  dos().dos_busy = true;
  poll();
  dos().dos_busy = false;
  // Asking is also what opens the popup here, so the next run finds it open.
  ASSERT_TRUE(state.popup_may_open());
  poll();
  EXPECT_TRUE(pc.tones().empty());
  // The held-back runs skip even the first-run set-up, and both still ask for the next run, or the
  // receiver would never be woken again.
  EXPECT_FALSE(ReceiverSeam::data(state).receiver_ready);
  EXPECT_EQ(dos().scheduled_runs, (std::vector<std::int32_t>{3, 3}));

  // The bytes waited for the next run.
  state.popup_closed();
  poll();
  EXPECT_EQ(pc.tones().size(), 24U);
}

TEST_F(ReceiverTest, TheForegroundMonitorIsNeverRescheduled) {
  poll();
  EXPECT_TRUE(pc.dos().scheduled_runs.empty());
}

TEST_F(ResidentReceiverTest, BackFromWindowsThePortAndTheModemAreSetUpAgain) {
  // Fills the screen with known content, so that the check after the box closes can tell whether
  // it was put back.
  fill_user_screen();
  const TextScreen user_screen = pc.screen();
  dos().windows_active = true;
  poll();  // Windows is running: only noted
  EXPECT_TRUE(ReceiverSeam::data(state).windows_seen);
  EXPECT_TRUE(pc.serial().sent().empty());

  deliver("NMBR = 847");  // half a line when the port is set up again
  poll();
  dos().windows_active = false;
  // The set-up waits for both conditions: Windows has ended and the shell is current.
  dos().shell_current = true;
  // The box waits for a key, which comes at 5000 ms. The screen captured at 1000 ms therefore
  // shows the box while it is still open.
  pc.press(kKeySpace, 5000);
  const auto box = screen_at(1000);
  pc.clear_sounds();
  poll();

  EXPECT_EQ(text_of(*box, 31, 9, 17), " RE-INITIALIZING ");
  EXPECT_EQ(box->at(31, 9).attribute, kReverse);
  EXPECT_EQ(text_of(*box, 21, 11, 36), "The COM port has been Re-initialized");
  EXPECT_EQ(box->at(21, 11).attribute, kNormal);
  EXPECT_EQ(text_of(*box, 32, 13, 15), " PRESS ANY KEY ");
  EXPECT_EQ(box->at(32, 13).attribute, kReverse);

  EXPECT_EQ(pc.serial().sent(), "AT #cid=1\r");
  EXPECT_EQ(pc.serial().modem_control(), 3);
  EXPECT_EQ(pc.serial().divisor(), 6);
  EXPECT_EQ(pc.serial().line_control(), 0x1A);
  EXPECT_TRUE(pc.serial().receiving());
  EXPECT_EQ(pc.tones(),
            (std::vector<Tone>{{1000, 20}, {1500, 20}, {2000, 20}, {1500, 20}, {1000, 20}}));
  // The key that closed the box is used up, so it does not reach the program underneath.
  EXPECT_EQ(pc.keys_left(), 0U);
  EXPECT_EQ(pc.screen(), user_screen);
  EXPECT_FALSE(ReceiverSeam::data(state).windows_seen);

  // Once is enough until Windows is seen again.
  poll();
  // The list of sent bytes only grows, so the unchanged text proves that this run did not set up
  // the modem a second time.
  EXPECT_EQ(pc.serial().sent(), "AT #cid=1\r");

  // The half line from before is gone: the modem's answer does not finish it.
  deliver("\r\nOK\r\n", pc.now_ms());
  poll();
  // Had the half line been kept, the return before OK would have completed "NMBR = 847" and logged
  // it.
  EXPECT_FALSE(log_exists());
}

}  // namespace
}  // namespace kestran

// A header the code map of this fixture does not name: the check must say so.
#pragma once

// The message filter's sentences as a person reads them, for its tests.
#pragma once

#include <string>

namespace vl::test {

// Each sentence is the exact text expected for every raw message of its group, compared whole, so
// a change of wording or punctuation in the filter has to be repeated here.
inline const std::string kBusy = "The data is busy for a moment. Please wait a few seconds and try again.";
// Covers a database file that cannot be opened, even when the raw text also says "permission
// denied", which alone would give kDenied.
inline const std::string kDisk =
    "The app could not save to its data file. Please check that the drive is connected and has free space.";
inline const std::string kNumber = "Please enter a valid number.";
// Failed certificate checks and name lookups end here too.
inline const std::string kNet =
    "The app could not reach the internet or the server. Please check your connection and try again.";
inline const std::string kDenied =
    "Windows did not allow the app to use that file or folder. Please choose another folder or run the app again.";
inline const std::string kMissing = "The app could not find that file or folder. Please check that it still exists.";
inline const std::string kUsed = "This record is used somewhere else, so it cannot be changed or deleted.";
inline const std::string kCheck = "One of the values is not allowed. Please check what you typed.";

}  // namespace vl::test

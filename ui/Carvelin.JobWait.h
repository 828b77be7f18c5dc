// A screen that needs what the service answers before it can go on (a
// record's panel, a list of communes or of coded values, a letter) has it
// fetched as the main window's job, off the window's thread, and serves the
// window's events until the answer: the window keeps answering the doctor
// and the practice software meanwhile.
#pragma once

#include <functional>
#include <optional>

namespace Carvelin {

// How a screen's host starts the window's job: Proc off the window's
// thread, then Done with its result on it; false, nothing started, while
// another job or a host request holds the window.
using TJobSubmit = std::function<bool(std::function<int()> Proc, std::function<void(int Error)> Done)>;

// Runs Fetch through Submit and serves the window's events until its
// result. None when no job started, or when the program quit meanwhile: the
// result, if it ever comes, then reaches no one.
std::optional<int> WaitForJob(const TJobSubmit& Submit, std::function<int()> Fetch);

}  // namespace Carvelin

// The error value of the commands: a message with the causes below it, and the report the program
// prints on standard error when a command fails.
#pragma once

#include <string>
#include <vector>

#include "framework/base/result.h"

namespace vexo::ocr {

struct Error {
    std::string message;
    std::vector<std::string> causes;  // outermost first
    std::string backtrace;            // where it arose, when VEXO_BACKTRACE asks for it ("1" or "full")
};

// The calling thread's stack as text, or "" unless VEXO_BACKTRACE is set to anything but "0".
std::string capture_backtrace();

inline Error error(std::string message) { return {std::move(message), {}, capture_backtrace()}; }
inline Error error(std::string message, std::string cause) {
    return {std::move(message), {std::move(cause)}, capture_backtrace()};
}

template <class T>
using Res = vexo::Result<T, Error>;

// "Error: {message}\n", then "\nCaused by:" and the causes (indented; numbered when several), then the
// back-trace when one was taken.
std::string error_report(const Error& error);

}  // namespace vexo::ocr

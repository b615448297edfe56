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
};

inline Error error(std::string message) { return {std::move(message), {}}; }
inline Error error(std::string message, std::string cause) { return {std::move(message), {std::move(cause)}}; }
// The message with `inner`'s message and causes as its causes.
inline Error wrap(std::string message, Error inner) {
    Error e{std::move(message), {std::move(inner.message)}};
    for (auto& cause : inner.causes) e.causes.push_back(std::move(cause));
    return e;
}

template <class T>
using Res = vexo::Result<T, Error>;

// "Error: {message}\n", then "\nCaused by:" and the causes (indented; numbered when several).
std::string error_report(const Error& error);

}  // namespace vexo::ocr

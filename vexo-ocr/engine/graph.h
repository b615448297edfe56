// The inference layer under the session shim: an ONNX model parsed once into an execution plan whose
// every operator and attribute was checked at creation, run node by node: convolutions and matrix
// products on oneDNN, the other operators written plainly over the executor's own tensor type.
#pragma once

#include "framework/base/result.h"

#include "vexo-ocr/engine/tensor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillet::graph {

using Kernel = std::function<std::vector<Value>(const std::vector<Value>& inputs)>;

struct Node {
    std::string op;
    std::vector<int> inputs;   // value slots; −1 for an omitted optional input
    std::vector<int> outputs;  // value slots; −1 for an output nobody reads
    std::vector<int> release;  // slots whose last reader is this node
    Kernel kernel;
};

struct Plan {
    std::vector<Value> constants;  // per slot: a constant's value, or undefined
    std::vector<Node> nodes;
    int input_slot = -1;
    int output_slot = -1;
    std::vector<int64_t> input_shape;   // declared dimensions, −1 where dynamic
    std::vector<int64_t> output_shape;
};

// Parse failure: "Failed to create interpreter from buffer"; unsupported operator, attribute or
// malformed graph: "Failed to create default session"; each followed by ": " and the reason.
vexo::Result<std::unique_ptr<Plan>, std::string> build_plan(const uint8_t* bytes, size_t size);

// The model with the folding that plan building does already done (batch normalisation and scalar
// steps in the convolution weights, spelled-out hard-swish as one operator) and every constant a raw
// initializer: what the program builds in, so creating a session does less. Its plan computes the
// same values as the original's.
vexo::Result<std::string, std::string> fold_model(const uint8_t* bytes, size_t size);

// Runs the plan on one input; tensors are released after their last use. Errors carry the reason.
vexo::Result<Value, std::string> run_plan(const Plan& plan, const Value& input);

}  // namespace quillet::graph

// The ONNX executor's operators (exact outputs, opset differences) and the session binding's codes,
// texts and locking, on graphs made here.
#include "onnx_builder.h"
#include "vexo-ocr/engine/dnn.h"
#include "vexo-ocr/engine/graph.h"
#include "vexo-ocr/engine/mnn.h"
#include "vexo-ocr/engine/mnn_shim.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

using namespace quillet;
using namespace test_onnx;

namespace {

// One row of the operator table. `model` is a function, so a graph is built only when its row
// runs; `input` is fed to the graph's "x", and `shape` and `expected` describe its "y".
struct OpCase {
    std::string name;
    std::function<Model()> model;
    Tensor input;
    std::vector<size_t> shape;
    std::vector<float> expected;
};

Tensor t(std::vector<size_t> shape, std::vector<float> data) { return Tensor{std::move(shape), std::move(data)}; }

// A graph of one node from "x" to "y". The opset matters as much as the operator, because it
// decides whether settings such as Clip's bounds come from attributes or from inputs.
Model unary(int opset, const std::string& op, std::vector<onnx::AttributeProto> attrs = {}) {
    return Model(opset).node(op, {"x"}, "y", attrs).output("y");
}

// The constant is always the second operand, so Sub gives x - c, Div gives x / c and Concat puts c
// after x. Operators that are not commutative rely on this order.
Model with_const(int opset, const std::string& op, std::vector<int64_t> dims, std::vector<float> c,
                 std::vector<onnx::AttributeProto> attrs = {}) {
    return Model(opset).constant<float>("c", dims, c).node(op, {"x", "c"}, "y", attrs).output("y");
}

// Creates a session from the serialised graph. The check is EXPECT because a fatal gtest assertion
// cannot be used in a function that returns a value; error() is read only in the failing branch.
InferenceEngine load(const Model& m) {
    auto e = InferenceEngine::from_buffer(m.bytes());
    EXPECT_TRUE(e.ok()) << (e.ok() ? "" : e.error().message());
    return std::move(e).value();
}

// The expected values are worked out by hand from small inputs, so a failure points at one
// operator and one element. An empty input name, as in Clip without a minimum, is how ONNX marks
// an optional input that is left out.
std::vector<OpCase> op_cases() {
    // Two negative and two positive values, one small and one large of each sign, so that clamps
    // and activations are seen on more than one of their branches.
    const Tensor x4 = t({4}, {-2, -0.5, 0.5, 3});
    return {
        {"Add broadcasts", [] { return with_const(11, "Add", {1}, {10}); }, x4, {4}, {8, 9.5, 10.5, 13}},
        {"Sub", [] { return with_const(11, "Sub", {4}, {1, 1, 1, 1}); }, x4, {4}, {-3, -1.5, -0.5, 2}},
        {"Mul", [] { return with_const(9, "Mul", {1}, {2}); }, x4, {4}, {-4, -1, 1, 6}},
        {"Div", [] { return with_const(9, "Div", {1}, {2}); }, x4, {4}, {-1, -0.25, 0.25, 1.5}},
        {"Pow", [] { return with_const(9, "Pow", {1}, {2}); }, x4, {4}, {4, 0.25, 0.25, 9}},
        {"Relu", [] { return unary(9, "Relu"); }, x4, {4}, {0, 0, 0.5, 3}},
        {"Sigmoid", [] { return unary(9, "Sigmoid"); }, t({1}, {0}), {1}, {0.5}},
        {"Sqrt", [] { return unary(9, "Sqrt"); }, t({2}, {4, 9}), {2}, {2, 3}},
        {"HardSigmoid", [] { return unary(11, "HardSigmoid", {attr_f("alpha", 0.25f), attr_f("beta", 0.5f)}); }, x4, {4}, {0, 0.375, 0.625, 1}},
        {"HardSwish", [] { return unary(14, "HardSwish"); }, t({5}, {-4, -1, 0, 1, 4}), {5}, {0, -1.0f / 3, 0, 2.0f / 3, 4}},
        // Exported as x · clip(x + 3, 0, 6) / 6, which the executor runs as one operator.
        {"hard-swish spelled out",
         [] {
             // For x = -1: -1 + 3 = 2, the clip leaves 2, times -1 is -2, and divided by 6 is
             // -1/3. For x = 4 the sum 7 is clipped to 6, and 24 / 6 gives 4 back.
             return Model(9).constant<float>("three", {}, {3}).constant<float>("six", {}, {6}).node("Add", {"x", "three"}, "a")
                 .node("Clip", {"a"}, "b", {attr_f("min", 0), attr_f("max", 6)}).node("Mul", {"x", "b"}, "m")
                 .node("Div", {"m", "six"}, "y").output("y");
         },
         t({5}, {-4, -1, 0, 1, 4}), {5}, {0, -1.0f / 3, 0, 2.0f / 3, 4}},
        {"hard-swish whose intermediate is also read stays unfused",
         [] {
             // "b" feeds both the Mul and the last Add, so running the chain as one operator would
             // leave that Add without its input. For x = 1, b is 4 and d is 4/6, which gives 2/3 +
             // 4; for x = -4, b and d are both 0.
             return Model(9).constant<float>("three", {}, {3}).constant<float>("six", {}, {6}).node("Add", {"x", "three"}, "a")
                 .node("Clip", {"a"}, "b", {attr_f("min", 0), attr_f("max", 6)}).node("Mul", {"x", "b"}, "m")
                 .node("Div", {"m", "six"}, "d").node("Add", {"d", "b"}, "y").output("y");
         },
         t({2}, {-4, 1}), {2}, {0, 2.0f / 3 + 4}},
        {"Clip opset 9 reads attributes", [] { return unary(9, "Clip", {attr_f("min", 0), attr_f("max", 1)}); }, x4, {4}, {0, 0, 0.5, 1}},
        {"Clip opset 11 reads inputs",
         [] {
             // The bounds are scalars, constants with an empty dimension list. -2 is raised to -1
             // and 3 is lowered to 2, while the two middle values pass through.
             return Model(11).constant<float>("lo", {}, {-1}).constant<float>("hi", {}, {2}).node("Clip", {"x", "lo", "hi"}, "y").output("y");
         },
         x4, {4}, {-1, -0.5, 0.5, 2}},
        {"Clip opset 11 without a minimum",
         [] { return Model(11).constant<float>("hi", {}, {0}).node("Clip", {"x", "", "hi"}, "y").output("y"); }, x4, {4}, {-2, -0.5, 0, 0}},
        {"Concat", [] { return with_const(11, "Concat", {1, 1}, {7}, {attr_i("axis", -1)}); }, t({1, 2}, {1, 2}), {1, 3}, {1, 2, 7}},
        {"Conv 1x1 with bias",
         [] {
             // Two filters read the same single channel: 2 * 1 + 0.5 = 2.5 and 2 * 3 + 0.5 = 6.5
             // for the first, -1 and -3 for the second. The differing biases show that each output
             // channel takes its own.
             return Model(11).constant<float>("w", {2, 1, 1, 1}, {2, -1}).constant<float>("b", {2}, {0.5, 0})
                 .node("Conv", {"x", "w", "b"}, "y", {attr_ints("kernel_shape", {1, 1})}).output("y");
         },
         t({1, 1, 1, 2}, {1, 3}), {1, 2, 1, 2}, {2.5, 6.5, -1, -3}},
        {"Conv with uneven pads",
         [] {
             // ONNX lists the pads as all begins and then all ends, here top, left, bottom, right,
             // so only one column is added on the left. The sums are 0 + 1, 1 + 2 and 2 + 3;
             // padding on the right instead would give 3, 5, 3.
             return Model(11).constant<float>("w", {1, 1, 1, 2}, {1, 1})
                 .node("Conv", {"x", "w"}, "y", {attr_ints("pads", {0, 1, 0, 0})}).output("y");
         },
         t({1, 1, 1, 3}, {1, 2, 3}), {1, 1, 1, 3}, {1, 3, 5}},
        {"Conv grouped and strided",
         [] {
             // With two groups each filter sees only its own channel. The column stride of 2 takes
             // columns 0 and 2, so the first channel gives 1 and 3 and the second gives 4 * 10 and
             // 6 * 10.
             return Model(11).constant<float>("w", {2, 1, 1, 1}, {1, 10})
                 .node("Conv", {"x", "w"}, "y", {attr_i("group", 2), attr_ints("strides", {1, 2})}).output("y");
         },
         t({1, 2, 1, 3}, {1, 2, 3, 4, 5, 6}), {1, 2, 1, 2}, {1, 3, 40, 60}},
        {"ConvTranspose doubles the size",
         [] {
             // Each input value writes a copy of the kernel scaled by itself. The stride equals
             // the kernel size, so the copies lie side by side without overlapping: the kernel
             // times 1 on the left, times 10 on the right.
             return Model(11).constant<float>("w", {1, 1, 2, 2}, {1, 2, 3, 4})
                 .node("ConvTranspose", {"x", "w"}, "y", {attr_ints("strides", {2, 2}), attr_ints("kernel_shape", {2, 2})}).output("y");
         },
         t({1, 1, 1, 2}, {1, 10}), {1, 1, 2, 4}, {1, 2, 10, 20, 3, 4, 30, 40}},
        {"MaxPool", [] { return unary(11, "MaxPool", {attr_ints("kernel_shape", {2, 2}), attr_ints("strides", {2, 2})}); },
         t({1, 1, 2, 4}, {1, 5, 2, 0, 3, 4, 8, 9}), {1, 1, 1, 2}, {5, 9}},
        {"AveragePool", [] { return unary(9, "AveragePool", {attr_ints("kernel_shape", {1, 2}), attr_ints("strides", {1, 2})}); },
         t({1, 1, 1, 4}, {1, 3, 5, 9}), {1, 1, 1, 2}, {2, 7}},
        {"GlobalAveragePool", [] { return unary(9, "GlobalAveragePool"); }, t({1, 2, 1, 2}, {1, 3, 10, 20}), {1, 2, 1, 1}, {2, 15}},
        {"BatchNormalization",
         [] {
             // With epsilon 0 the arithmetic stays exact: (3 - 3) / sqrt(4) * 2 + 1 = 1 and (5 -
             // 3) / sqrt(4) * 2 + 1 = 3. The inputs are scale, offset, mean and variance, in that
             // order.
             return Model(9).constant<float>("s", {1}, {2}).constant<float>("b", {1}, {1}).constant<float>("m", {1}, {3})
                 .constant<float>("v", {1}, {4}).node("BatchNormalization", {"x", "s", "b", "m", "v"}, "y", {attr_f("epsilon", 0)})
                 .output("y");
         },
         t({1, 1, 2}, {3, 5}), {1, 1, 2}, {1, 3}},
        {"MatMul", [] { return with_const(9, "MatMul", {2, 1}, {1, 10}); }, t({2, 2}, {1, 2, 3, 4}), {2, 1}, {21, 43}},
        {"ReduceMean keeps the axis", [] { return unary(11, "ReduceMean", {attr_ints("axes", {-1})}); }, t({2, 2}, {1, 3, 5, 7}), {2, 1}, {2, 6}},
        {"Reshape copies and infers",
         [] { return Model(11).constant<int64_t>("s", {2}, {0, -1}).node("Reshape", {"x", "s"}, "y").output("y"); },
         t({2, 1, 2}, {1, 2, 3, 4}), {2, 2}, {1, 2, 3, 4}},
        {"Shape then Cast", [] { return Model(11).node("Shape", {"x"}, "s").node("Cast", {"s"}, "y", {attr_i("to", 1)}).output("y"); },
         t({2, 3}, {0, 0, 0, 0, 0, 0}), {2}, {2, 3}},
        {"Cast to int32 truncates", [] { return Model(11).node("Cast", {"x"}, "i", {attr_i("to", 6)}).node("Cast", {"i"}, "y", {attr_i("to", 1)}).output("y"); },
         t({2}, {1.7f, -1.7f}), {2}, {1, -1}},
        {"Slice opset 9 attributes clamp", [] { return unary(9, "Slice", {attr_ints("starts", {1}), attr_ints("ends", {1000}), attr_ints("axes", {1})}); },
         t({1, 4}, {1, 2, 3, 4}), {1, 3}, {2, 3, 4}},
        {"Slice opset 11 inputs with a negative step",
         [] {
             // Start -1 is the last element. An end of -1000 is clamped to just before the first
             // element, so a backward slice can include index 0; step -2 then picks 5, 3 and 1.
             return Model(11).constant<int64_t>("s", {1}, {-1}).constant<int64_t>("e", {1}, {-1000}).constant<int64_t>("a", {1}, {0})
                 .constant<int64_t>("p", {1}, {-2}).node("Slice", {"x", "s", "e", "a", "p"}, "y").output("y");
         },
         t({5}, {1, 2, 3, 4, 5}), {3}, {5, 3, 1}},
        // Before opset 13 the input is one matrix split at the axis: [2, 2] rows of four values.
        {"Softmax opset 11 normalises the flattened tail", [] { return unary(11, "Softmax", {attr_i("axis", 1)}); },
         t({1, 2, 2}, {0, 0, 0, 0}), {1, 2, 2}, {0.25, 0.25, 0.25, 0.25}},
        {"Softmax opset 13 normalises one axis", [] { return unary(13, "Softmax", {attr_i("axis", 1)}); },
         t({1, 2, 2}, {0, 0, 0, 0}), {1, 2, 2}, {0.5, 0.5, 0.5, 0.5}},
        {"Squeeze opset 11 attribute", [] { return unary(11, "Squeeze", {attr_ints("axes", {0})}); }, t({1, 2}, {1, 2}), {2}, {1, 2}},
        {"Squeeze opset 13 input", [] { return Model(13).constant<int64_t>("a", {1}, {2}).node("Squeeze", {"x", "a"}, "y").output("y"); },
         t({2, 1, 1}, {1, 2}), {2, 1}, {1, 2}},
        {"Unsqueeze", [] { return unary(11, "Unsqueeze", {attr_ints("axes", {0})}); }, t({2}, {1, 2}), {1, 2}, {1, 2}},
        {"Transpose", [] { return unary(9, "Transpose", {attr_ints("perm", {1, 0})}); }, t({2, 3}, {1, 2, 3, 4, 5, 6}), {3, 2}, {1, 4, 2, 5, 3, 6}},
        // Intermediates read for the last time are written over in place; one read again later is not.
        {"a value read twice keeps its data for its second reader",
         [] { return Model(9).constant<float>("two", {}, {2}).node("Relu", {"x"}, "r").node("Mul", {"r", "two"}, "a").node("Add", {"a", "r"}, "y").output("y"); },
         x4, {4}, {0, 0, 1.5, 9}},
        {"a chain over dying intermediates",
         [] {
             // Relu gives 0, 0, 0.5, 3 and the Add turns that into 1, 2, 3.5, 7 before the
             // Softmax. Both "r" and "s" have a single reader, so their storage may be reused
             // along the chain, but the constant "c" must not be overwritten.
             return Model(13).constant<float>("c", {4}, {1, 2, 3, 4}).node("Relu", {"x"}, "r").node("Add", {"r", "c"}, "s")
                 .node("Softmax", {"s"}, "y", {attr_i("axis", -1)}).output("y");
         },
         x4, {4}, {0.00238476f, 0.00648245f, 0.02905231f, 0.96208048f}},
        {"Resize nearest asymmetric floor",
         [] {
             // The scales double height and width. Output column j reads input column floor(j /
             // 2), so columns 0 and 1 repeat the 1 and columns 2 and 3 the 2. The roi input is
             // empty because this coordinate mode does not use it, yet it must hold its place
             // before the scales.
             return Model(11).constant<float>("roi", {0}, {}).constant<float>("sc", {4}, {1, 1, 2, 2})
                 .node("Resize", {"x", "roi", "sc"}, "y",
                       {attr_s("mode", "nearest"), attr_s("coordinate_transformation_mode", "asymmetric"), attr_s("nearest_mode", "floor")})
                 .output("y");
         },
         t({1, 1, 1, 2}, {1, 2}), {1, 1, 2, 4}, {1, 1, 2, 2, 1, 1, 2, 2}},
    };
}

}  // namespace

TEST(OnnxOperators, ComputeExactOutputs) {
    for (const OpCase& c : op_cases()) {
        SCOPED_TRACE(c.name);
        InferenceEngine e = load(c.model());
        auto out = e.run_dynamic(c.input);
        ASSERT_TRUE(out.ok()) << out.error().message();
        EXPECT_EQ(out->shape, c.shape);
        // Fatal, because the loop below indexes the output by the expected count and would read
        // past the end of a shorter result.
        ASSERT_EQ(out->data.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_NEAR(out->data[i], c.expected[i], 1e-5) << "at " << i;
    }
}

// Each bad graph is loaded twice: through build_plan, whose text names the exact cause, and
// through the engine, which reports one fixed text whatever the cause was.
TEST(OnnxOperators, UnsupportedOrMalformedGraphsAreRefusedAtCreation) {
    struct Bad {
        std::string name;
        std::function<Model()> model;
        // A fragment that has to appear somewhere in build_plan's error; the common prefix is
        // checked separately.
        std::string reason;
    };
    std::vector<Bad> cases{
        {"unknown operator", [] { return unary(11, "Gelu"); }, "unsupported operator Gelu"},
        {"unknown attribute", [] { return unary(11, "Relu", {attr_i("fast", 1)}); }, "unsupported attribute fast"},
        {"stride out of range", [] {
             // A stride of 0 would never advance the window and would make the output size a
             // division by zero, so it has to be refused before any size is computed.
             return Model(11).constant<float>("w", {1, 1, 1, 1}, {1}).node("Conv", {"x", "w"}, "y", {attr_ints("strides", {0, 1})}).output("y");
         }, "strides value 0"},
        {"cubic resize", [] {
             return Model(11).constant<float>("roi", {0}, {}).constant<float>("sc", {4}, {1, 1, 2, 2})
                 .node("Resize", {"x", "roi", "sc"}, "y", {attr_s("mode", "cubic")}).output("y");
         }, "Resize mode cubic"},
        {"undefined input", [] { return Model(11).node("Add", {"x", "nope"}, "y").output("y"); }, "undefined value nope"},
        {"output never computed", [] { return Model(11).node("Relu", {"x"}, "y").output("zzz"); }, "never computed"},
        {"output rank above eight", [] { return Model(11).node("Relu", {"x"}, "y").output("y", 9); }, "output rank 9"},
        {"constant shorter than its shape", [] {
             // The declared shape asks for three elements but only two values are stored.
             // Accepting it would let the Add read beyond the constant.
             Model m(11);
             m.constant<float>("c", {3}, {1, 2}).node("Add", {"x", "c"}, "y").output("y");
             return m;
         }, "holds 2 values for 3 elements"},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.name);
        auto bytes = b.model().bytes();
        auto plan = graph::build_plan(bytes.data(), bytes.size());
        ASSERT_FALSE(plan.ok());
        // rfind with position 0 can match only at the very start, so this tests that the text
        // begins with the prefix.
        EXPECT_EQ(plan.error().rfind("Failed to create default session: ", 0), 0u) << plan.error();
        EXPECT_NE(plan.error().find(b.reason), std::string::npos) << plan.error();
        auto e = InferenceEngine::from_buffer(bytes);
        ASSERT_FALSE(e.ok());
        EXPECT_EQ(e.error().message(), "Model loading failed: Engine creation failed");
    }
    // Raw data whose length disagrees with the shape: a crafted file must not read past its buffer.
    Model m(11);
    m.constant<float>("c", {1}, {1}).node("Add", {"x", "c"}, "y").output("y");
    // The builder stores a constant as a node of its own, so node 0 is the constant and its first
    // attribute holds the tensor that is edited here.
    auto* value = m.proto().mutable_graph()->mutable_node(0)->mutable_attribute(0)->mutable_t();
    // The typed values are removed so that the raw bytes set below are the tensor's only data.
    value->clear_float_data();
    // The shape becomes {1, 1000}, which needs 4000 bytes of floats, while the raw data holds 8.
    value->add_dims(1000);
    value->set_raw_data(std::string(8, '\0'));
    auto bytes = m.bytes();
    EXPECT_FALSE(graph::build_plan(bytes.data(), bytes.size()).ok());
    // Bytes that do not parse as a model at all fail earlier than a bad graph does, and with a
    // text of their own that lacks the session prefix.
    const uint8_t junk[] = {0xff, 0xff, 0xff, 0x01, 0x02};
    auto parsed = graph::build_plan(junk, sizeof junk);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), "Failed to create interpreter from buffer");
}

// The texts are compared whole, since callers see them as they are; changing a word in the binding
// breaks this test.
TEST(SessionBinding, LoadErrorsKeepTheirTexts) {
    auto empty = InferenceEngine::from_buffer({});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message(), "Invalid parameter: Model data is empty");
    auto missing = InferenceEngine::from_file("/nonexistent/model.onnx");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Model loading failed: Failed to read model file: No such file or directory (os error 2)");
    // Without an engine there is no stored error to return, so a null handle yields a fixed text.
    EXPECT_STREQ(mnnr_get_last_error(nullptr), "Engine is null");
    // The message is built from the two shapes alone, expected first and then actual; the string
    // field stays empty for this kind.
    EXPECT_EQ(MnnError({MnnError::Kind::ShapeMismatch, {}, {1, 3}, {2}}).message(), "Shape mismatch: expected [1, 3], got [2]");
}

// A model file is mapped; a pipe cannot be and is read whole; both load the same network.
TEST(SessionBinding, ModelFilesLoadMappedOrRead) {
    const std::vector<uint8_t> model = unary(9, "Relu").bytes();
    const std::string bytes(model.begin(), model.end());
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vexo-ocr-model-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "relu.onnx", pipe = dir / "relu.pipe";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded below.
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe for writing blocks until someone opens it for reading, and the reverse, so
    // one thread doing both would hang. The stream closes when the statement ends, which gives the
    // reader its end of file.
    std::thread writer([&] { std::ofstream(pipe, std::ios::binary) << bytes; });
    auto piped = InferenceEngine::from_file(pipe);
    writer.join();
    auto mapped = InferenceEngine::from_file(file);
    for (auto* e : {&mapped, &piped}) {
        ASSERT_TRUE(e->ok()) << e->error().message();
        auto out = (*e)->run_dynamic(t({2}, {-1, 2}));
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out->data, (std::vector<float>{0, 2}));
    }
    // A directory exists and so gets past a mere existence check; the error has to be the system's
    // own for reading a directory.
    auto folder = InferenceEngine::from_file(dir);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message(), "Model loading failed: Failed to read model file: Is a directory (os error 21)");
    std::filesystem::remove_all(dir);
}

TEST(SessionBinding, RunsReportCodesAndStayUsable) {
    Model m(11);
    // The target shape is fixed at four elements, but the input size is known only at run time.
    // The graph therefore loads, and a three-element input fails in the run itself.
    m.constant<int64_t>("s", {1}, {4}).node("Reshape", {"x", "s"}, "y").output("y");
    InferenceEngine e = load(m);
    auto bad = e.run_dynamic(t({3}, {1, 2, 3}));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "Runtime error: Dynamic inference failed");
    // The same engine is used again after the failure: a failed run must leave nothing behind that
    // spoils the next one. Here 2 * 2 elements fit the shape {4}.
    auto good = e.run_dynamic(t({2, 2}, {1, 2, 3, 4}));
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good->shape, (std::vector<size_t>{4}));

    // A transposed view is refused; a view with a zero-length axis counts as contiguous.
    Tensor x = t({2, 2}, {1, 2, 3, 4});
    // Strides count elements. A row-major 2 by 2 view has strides {2, 1}; {1, 2} walks the same
    // memory column by column, and reading it straight through would swap 2 and 3.
    TensorView transposed{x.data.data(), {2, 2}, {1, 2}};
    auto refused = e.run_dynamic(transposed);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "Invalid parameter: Input data must be contiguous");
    // Row-major strides for this shape would be {2, 1}, but with no elements to visit the strides
    // have no effect, so {1, 7} is accepted.
    EXPECT_TRUE((TensorView{x.data.data(), {0, 2}, {1, 7}}.is_standard_layout()));
}

TEST(SessionBinding, ShimChecksArgumentsAndHugeDimensions) {
    auto bytes = unary(11, "Relu").bytes();
    MNNR_EngineOptions options{0, 0, 0};  // thread count 0 runs with 4
    MNN_InferenceEngine* h = mnnr_create_engine(bytes.data(), bytes.size(), &options);
    ASSERT_NE(h, nullptr);
    float in[1] = {-1};
    uint64_t shape[1] = {1};
    float* out = nullptr;
    size_t count = 0, rank = 0;
    // Eight entries match the highest output rank that a graph may declare; a ninth is refused at
    // creation.
    int64_t dims[8];
    // Code 1 stands for a missing argument, whether it is the input here or the output dimension
    // array on the next call.
    EXPECT_EQ(mnnr_run_inference_dynamic(h, nullptr, shape, 1, &out, &count, dims, &rank), 1);
    EXPECT_EQ(mnnr_run_inference_dynamic(h, in, shape, 1, &out, &count, nullptr, &rank), 1);
    // The zero makes the element count 0, so a limit on the product alone would let this shape
    // through. Each dimension has to be checked by itself; cut to 32 bits, the first one would
    // also turn into 0.
    uint64_t huge[2] = {uint64_t{1} << 32, 0};
    EXPECT_EQ(mnnr_run_inference_dynamic(h, in, huge, 2, &out, &count, dims, &rank), 3);
    EXPECT_STREQ(mnnr_get_last_error(h), "Input dimension exceeds 2^31");
    // The handle still works after three refused calls, and Relu turns the -1 into 0.
    ASSERT_EQ(mnnr_run_inference_dynamic(h, in, shape, 1, &out, &count, dims, &rank), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(out[0], 0.0f);
    // The output buffer belongs to the caller until it is handed back here, so `out` has to be
    // read before this call.
    mnnr_free_output(out);
    EXPECT_EQ(mnnr_create_engine(nullptr, 10, nullptr), nullptr);
    mnnr_destroy_engine(h);
    // Destroying a null handle has to be harmless, as free is for a null pointer.
    mnnr_destroy_engine(nullptr);
}

TEST(SessionBinding, ZeroDimensionalOutputHoldsOneValue) {
    // Without axes ReduceMean reduces over every axis, and keepdims 0 then drops them all. The
    // empty shape still stands for one element: (1 + 2 + 3 + 6) / 4 = 3.
    InferenceEngine e = load(unary(11, "ReduceMean", {attr_i("keepdims", 0)}));
    auto out = e.run_dynamic(t({2, 2}, {1, 2, 3, 6}));
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->shape.empty());
    ASSERT_EQ(out->data.size(), 1u);
    EXPECT_FLOAT_EQ(out->data[0], 3.0f);
}

// Runs share nothing mutable: two threads running two models (and one model from both) at once get
// the results of the same runs made one after another.
TEST(SessionBinding, ConcurrentRunsGiveTheResultsOfSerialRuns) {
    auto heavy = [](float k) {
        std::vector<float> w(64 * 16 * 9);
        // The weights are varied but repeatable. The factor k sets the two models apart: a
        // negative one flips the signs, so Relu keeps other positions and a result taken from the
        // wrong model cannot pass unnoticed.
        for (size_t i = 0; i < w.size(); ++i) w[i] = std::sin(static_cast<float>(i) * 0.37f) * k;
        return Model(11).constant<float>("w", {64, 16, 3, 3}, w).node("Conv", {"x", "w"}, "c", {attr_ints("pads", {1, 1, 1, 1})})
            .node("Relu", {"c"}, "y").output("y");
    };
    InferenceEngine a = load(heavy(1)), b = load(heavy(-0.5f));
    std::vector<Tensor> inputs;
    // The widths differ so that overlapping runs also differ in input and output size, not only in
    // their values.
    for (size_t width : {37, 50, 64, 91}) {
        Tensor x = Tensor::zeros({1, 16, 12, width});
        for (size_t i = 0; i < x.data.size(); ++i) x.data[i] = std::cos(static_cast<float>(i) * 0.11f);
        inputs.push_back(x);
    }
    // Results are stored by model and then by input: entries 0 to 3 come from `a`, 4 to 7 from
    // `b`. The thread loop below uses the same numbering.
    std::vector<std::vector<float>> serial;
    for (const InferenceEngine* e : {&a, &b})
        for (const Tensor& x : inputs) serial.push_back(e->run_dynamic(x).value().data);
    uint64_t runs_before = 0, runs = 0;
    int peak = 0;
#ifdef VEXO_TEST_HOOKS
    // Read after the serial runs, so that the difference taken at the end counts only the threaded
    // ones.
    mnnr_test_run_stats(&runs_before, &peak);
#endif
    // Sized in advance and never resized while the threads run. Thread t writes only slots t * 8
    // to t * 8 + 7, so no lock is needed.
    std::vector<std::vector<float>> got(16);
    auto loop = [&](int t) {
        for (size_t k = 0; k < 8; ++k) {
            // The second thread starts one step ahead. At k = 3, thread 0 runs `a` on width 91
            // while thread 1 has which = 4, that is `b` on width 37; at most other steps both use
            // the same model on different widths.
            size_t which = (k + static_cast<size_t>(t)) % 8;
            const InferenceEngine& e = which < 4 ? a : b;
            got[static_cast<size_t>(t) * 8 + k] = e.run_dynamic(inputs[which % 4]).value().data;
        }
    };
    std::thread ta(loop, 0), tb(loop, 1);
    ta.join();
    tb.join();
    // Compared for equality without a tolerance: running side by side must not change even the
    // rounding.
    for (size_t t = 0; t < 2; ++t)
        for (size_t k = 0; k < 8; ++k) EXPECT_EQ(got[t * 8 + k], serial[(k + t) % 8]) << "thread " << t << " run " << k;
#ifdef VEXO_TEST_HOOKS
    mnnr_test_run_stats(&runs, &peak);
    // Two threads with eight runs each.
    EXPECT_EQ(runs - runs_before, 16u);
#endif
}

namespace reference {

// Plain NCHW arithmetic of the steps the folded graph replaces.
struct Array {
    std::vector<int64_t> shape;
    std::vector<float> v;
    // Row-major index of batch, channel, row and column. In shape {1, 2, 5, 7}, at(0, 1, 2, 3) is
    // ((0 * 2 + 1) * 5 + 2) * 7 + 3 = 52.
    float& at(int64_t n, int64_t c, int64_t y, int64_t x) { return v[static_cast<size_t>(((n * shape[1] + c) * shape[2] + y) * shape[3] + x)]; }
    float at(int64_t n, int64_t c, int64_t y, int64_t x) const {
        return v[static_cast<size_t>(((n * shape[1] + c) * shape[2] + y) * shape[3] + x)];
    }
};

// Direct convolution with stride 1 and the same zero padding on all four sides. `ws` holds output
// channels, input channels per group, kernel height and kernel width; an empty `bias` means none.
Array conv(const Array& x, const std::vector<float>& w, std::vector<int64_t> ws, const std::vector<float>& bias, int64_t group, int64_t pad) {
    int64_t oc = ws[0], icg = ws[1], kh = ws[2], kw = ws[3];
    // With a kernel of 3 and padding of 1 a height of 5 stays 5: 5 + 2 - 3 + 1.
    int64_t oh = x.shape[2] + 2 * pad - kh + 1, ow = x.shape[3] + 2 * pad - kw + 1;
    Array y{{x.shape[0], oc, oh, ow}, std::vector<float>(static_cast<size_t>(x.shape[0] * oc * oh * ow))};
    int64_t ocg = oc / group;
    for (int64_t n = 0; n < x.shape[0]; ++n)
        for (int64_t o = 0; o < oc; ++o)
            for (int64_t i = 0; i < oh; ++i)
                for (int64_t j = 0; j < ow; ++j) {
                    // Summed in double and rounded to float once at the end, so the reference adds
                    // little rounding error of its own.
                    double s = bias.empty() ? 0.0 : bias[static_cast<size_t>(o)];
                    for (int64_t c = 0; c < icg; ++c)
                        for (int64_t a = 0; a < kh; ++a)
                            for (int64_t b = 0; b < kw; ++b) {
                                int64_t yy = i + a - pad, xx = j + b - pad;
                                // Positions outside the input count as zero, so skipping them is
                                // the same as padding.
                                if (yy < 0 || xx < 0 || yy >= x.shape[2] || xx >= x.shape[3]) continue;
                                // o / ocg is the group of this output channel and icg the number
                                // of inputs per group. In the depthwise case both ocg and icg are
                                // 1, so output channel 2 reads input channel 2.
                                s += static_cast<double>(w[static_cast<size_t>(((o * icg + c) * kh + a) * kw + b)]) *
                                     x.at(n, (o / ocg) * icg + c, yy, xx);
                            }
                    y.at(n, o, i, j) = static_cast<float>(s);
                }
    return y;
}

template <class F>
Array map(Array a, F f) {
    // Dividing by the plane size gives the plane number over the whole batch, and the remainder by
    // the channel count gives the channel. With shape {1, 3, 5, 7}, element 80 is in plane 80 / 35
    // = 2, so `f` gets channel 2. `a` is a copy, so the caller's array keeps its values.
    for (size_t i = 0; i < a.v.size(); ++i) a.v[i] = f(a.v[i], static_cast<int64_t>(i / static_cast<size_t>(a.shape[2] * a.shape[3])) % a.shape[1]);
    return a;
}

}  // namespace reference

// Batch normalisation, scalar steps and activations are folded into the convolutions at creation;
// the outputs must match the same graph computed step by step.
TEST(OnnxOperators, FoldedConvolutionsMatchTheUnfoldedGraph) {
    auto values = [](int64_t n, float scale, float offset) {
        std::vector<float> v;
        for (int64_t i = 0; i < n; ++i) v.push_back(std::sin(static_cast<float>(i) * 1.3f + offset) * scale);
        return v;
    };
    std::vector<float> w1 = values(3 * 2 * 9, 0.5f, 0.1f), b1 = values(3, 0.3f, 0.7f);
    // One gamma is negative, so folding has to carry a change of sign into that channel's weights
    // and bias.
    std::vector<float> gamma = {1.5f, 0.7f, -0.4f}, beta = {0.1f, -0.2f, 0.3f}, mean = {0.05f, -0.1f, 0.2f}, var = {0.9f, 1.4f, 0.3f};
    std::vector<float> w2 = values(3 * 9, 0.8f, 0.4f), w3 = values(4 * 3, 0.6f, 0.9f);
    Model m(14, 4);
    // "two" is the left operand of one Mul and the right operand of another, so both orders are
    // covered. It has shape {1} while "half" is a true scalar, which covers both forms of a
    // one-element constant.
    m.constant<float>("w1", {3, 2, 3, 3}, w1).constant<float>("b1", {3}, b1)
        .constant<float>("gamma", {3}, gamma).constant<float>("beta", {3}, beta)
        .constant<float>("mean", {3}, mean).constant<float>("var", {3}, var)
        .constant<float>("two", {1}, {2.0f}).constant<float>("half", {}, {0.5f})
        .constant<float>("w2", {3, 1, 3, 3}, w2).constant<float>("w3", {4, 3, 1, 1}, w3)
        .node("Conv", {"x", "w1", "b1"}, "c1", {attr_ints("pads", {1, 1, 1, 1})})
        .node("BatchNormalization", {"c1", "gamma", "beta", "mean", "var"}, "n1", {attr_f("epsilon", 1e-3f)})
        .node("Mul", {"two", "n1"}, "m1")
        .node("HardSwish", {"m1"}, "a1")
        .node("Mul", {"a1", "two"}, "s1")
        .node("Add", {"s1", "half"}, "t1")
        // A depthwise convolution whose output has two readers stays as it is.
        .node("Conv", {"t1", "w2"}, "c2", {attr_i("group", 3), attr_ints("pads", {1, 1, 1, 1})})
        .node("HardSigmoid", {"c2"}, "h2", {attr_f("alpha", 0.3f), attr_f("beta", 0.4f)})
        .node("Mul", {"c2", "h2"}, "g2")
        .node("Conv", {"g2", "w3"}, "c3")
        .node("Relu", {"c3"}, "y")
        .output("y", 4);
    auto bytes = m.bytes();
    ASSERT_TRUE(graph::build_plan(bytes.data(), bytes.size()).ok());

    using reference::Array;
    Array x{{1, 2, 5, 7}, values(2 * 5 * 7, 2.0f, 0.3f)};
    Array c1 = reference::conv(x, w1, {3, 2, 3, 3}, b1, 1, 1);
    auto hswish = [](float v) { return v * std::clamp(v + 3.0f, 0.0f, 6.0f) / 6.0f; };
    // The five steps between the first convolution and "t1" in one function: normalise, double,
    // hard-swish, double, add a half. The normalisation is linear per channel, which is why it can
    // move into weights and bias.
    Array t1 = reference::map(c1, [&](float v, int64_t c) {
        auto k = static_cast<size_t>(c);
        // The epsilon has to equal the node's attribute, and it is added to the variance before
        // the root is taken.
        float n1 = (v - mean[k]) / std::sqrt(var[k] + 1e-3f) * gamma[k] + beta[k];
        return hswish(n1 * 2.0f) * 2.0f + 0.5f;
    });
    Array c2 = reference::conv(t1, w2, {3, 1, 3, 3}, {}, 3, 1);
    // "g2" is c2 times its own hard sigmoid, so it needs the convolution's plain result as well as
    // the activated one.
    Array g2 = reference::map(c2, [](float v, int64_t) { return v * std::clamp(v * 0.3f + 0.4f, 0.0f, 1.0f); });
    Array expected = reference::map(reference::conv(g2, w3, {4, 3, 1, 1}, {}, 1, 0), [](float v, int64_t) { return std::max(v, 0.0f); });

    Tensor input{{1, 2, 5, 7}, x.v};
    InferenceEngine e = load(m);
    auto out = e.run_dynamic(input);
    ASSERT_TRUE(out.ok()) << out.error().message();
    ASSERT_EQ(out->shape, (std::vector<size_t>{1, 4, 5, 7}));
    float sum = 0;
    for (size_t i = 0; i < expected.v.size(); ++i) {
        // Folding changes the order of the arithmetic and with it the rounding, so the limit has a
        // fixed part for values near zero and a part that grows with the value.
        EXPECT_NEAR(out->data[i], expected.v[i], 1e-4f + 1e-4f * std::abs(expected.v[i])) << "at " << i;
        sum += std::abs(expected.v[i]);
    }
    // The graph is not trivially zero after the final activation.
    EXPECT_GT(sum, 1.0f);
}

// The networks built into the program are folded when it is built; their sessions must compute what
// the original files' sessions compute, value for value, on a real line of text.
TEST(OnnxOperators, BuildTimeFoldingKeepsEveryValue) {
    for (auto [file, height] : {std::pair{"ch_PP-OCRv4_rec_infer.onnx", 48}, std::pair{"ch_PP-OCRv4_det_infer.onnx", 64}}) {
        SCOPED_TRACE(file);
        std::ifstream in(std::filesystem::path(VEXO_OCR_MODEL_DIR) / file, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being read as a function
        // declaration.
        std::vector<uint8_t> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto folded = graph::fold_model(original.data(), original.size());
        ASSERT_TRUE(folded.ok()) << folded.error();
        EXPECT_LT(folded->size(), original.size());
        Tensor x = Tensor::zeros({1, 3, static_cast<size_t>(height), 160});
        // A repeating sine pattern between -2 and 2 fills the input, so no image file is needed
        // and each run sees the same values.
        for (size_t i = 0; i < x.data.size(); ++i) x.data[i] = std::sin(static_cast<float>(i % 997) * 0.05f) * 2.0f;
        auto a = InferenceEngine::from_buffer(original).value().run_dynamic(x);
        auto b = InferenceEngine::from_buffer({reinterpret_cast<const uint8_t*>(folded->data()), folded->size()}).value().run_dynamic(x);
        ASSERT_TRUE(a.ok()) << a.error().message();
        ASSERT_TRUE(b.ok()) << b.error().message();
        EXPECT_EQ(a->shape, b->shape);
        // Exact equality, unlike the comparison with the step-by-step reference above: folding
        // ahead of time must not change a single bit of the result.
        EXPECT_EQ(a->data, b->data);
    }
    // A graph whose steps fold: the folded file holds no BatchNormalization and reads back as valid.
    Model m(11);
    // Folding should give the first channel weight 2 * 1 and offset 0, and the second weight -1 *
    // 2 and offset 1. Inputs 1 and 3 then yield 2 and 6, and -1 and -5.
    m.constant<float>("w", {2, 1, 1, 1}, {2, -1}).constant<float>("s", {2}, {1, 2}).constant<float>("b", {2}, {0, 1})
        .constant<float>("mu", {2}, {0, 0}).constant<float>("v", {2}, {1, 1})
        .node("Conv", {"x", "w"}, "c").node("BatchNormalization", {"c", "s", "b", "mu", "v"}, "y", {attr_f("epsilon", 0)}).output("y");
    auto bytes = m.bytes();
    auto folded = graph::fold_model(bytes.data(), bytes.size());
    ASSERT_TRUE(folded.ok());
    onnx::ModelProto back;
    ASSERT_TRUE(back.ParseFromString(*folded));
    // The builder writes constants as nodes too, so a count of one shows that they are gone from
    // the node list along with the normalisation.
    ASSERT_EQ(back.graph().node_size(), 1);
    EXPECT_EQ(back.graph().node(0).op_type(), "Conv");
    auto out = InferenceEngine::from_buffer({reinterpret_cast<const uint8_t*>(folded->data()), folded->size()})
                   .value().run_dynamic(t({1, 1, 1, 2}, {1, 3}));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->data, (std::vector<float>{2, 6, -1, -5}));
}

// Every convolution gets a primitive per input size, built at its first run and kept; none is padded
// to another size, so every width computes exactly what a fresh session computes for it.
TEST(OnnxOperators, ConvolutionPrimitivesPerLayerAndPerSize) {
#ifndef VEXO_TEST_HOOKS
    GTEST_SKIP() << "primitive counters exist in test builds only";
#else
    std::vector<float> w3(4 * 4 * 9), w1(8 * 4);
    for (size_t i = 0; i < w3.size(); ++i) w3[i] = std::cos(static_cast<float>(i) * 0.7f);
    for (size_t i = 0; i < w1.size(); ++i) w1[i] = std::sin(static_cast<float>(i) * 0.3f);
    Model m(11);
    m.constant<float>("w3", {4, 4, 3, 3}, w3).constant<float>("w1", {8, 4, 1, 1}, w1)
        .node("Conv", {"x", "w3"}, "a", {attr_ints("pads", {1, 1, 1, 1})}).node("Conv", {"a", "w1"}, "y").output("y");
    auto input = [](size_t width) {
        Tensor x = Tensor::zeros({1, 4, 6, width});
        for (size_t i = 0; i < x.data.size(); ++i) x.data[i] = std::sin(static_cast<float>(i) * 0.21f);
        return x;
    };
    InferenceEngine e = load(m);
    // The counter covers the whole process and earlier tests have already raised it, so only
    // differences mean anything.
    uint64_t before = dnn::test_primitives_built();
    std::map<size_t, std::vector<float>> first;
    // Three new widths and then two repeats: the repeats have to find their primitives again and
    // give the same values as the first time.
    for (size_t width : {9, 10, 17, 9, 10}) {
        auto out = e.run_dynamic(input(width));
        ASSERT_TRUE(out.ok());
        if (!first.count(width)) first[width] = out->data;
        else EXPECT_EQ(out->data, first[width]) << "width " << width;
        // A new session is loaded for each width in the list, repeats included, so it can hold
        // nothing left over from another size.
        EXPECT_EQ(out->data, load(m).run_dynamic(input(width)).value().data) << "width " << width;
    }
    // Per width, two primitives in the session under test; each fresh session above built its own two.
    EXPECT_EQ(dnn::test_primitives_built() - before, 3u * 2u + 5u * 2u);
#endif
}

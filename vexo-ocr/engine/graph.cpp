/*
 * Turns a serialised ONNX model into a plan of kernels and runs it. build_plan parses the bytes;
 * build takes the nodes out of the graph, fuses and folds them, attaches epilogues, numbers the
 * values as slots and has a builder make the kernel of a node. run_plan copies the slot table,
 * fills in the input and walks the nodes in order, dropping values after their last reader.
 * fold_model applies the first two rewrites alone and writes the model back as bytes. Builders
 * return errors for what they do not support, and exceptions while building or running are caught
 * and returned as errors too.
 */
#include "vexo-ocr/engine/graph.h"

#include "vexo-ocr/engine/dnn.h"
#include "vexo-ocr/engine/kernels.h"

#include <onnx/onnx_pb.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <cstring>
#include <cmath>
#include <set>
#include <unordered_map>

namespace quillet::graph {

namespace {

// Upper bound on the elements of one tensor, 2^31 itself included. element_count divides by the
// next dimension before it multiplies, so the product stays within this bound and cannot overflow
// int64_t.
constexpr int64_t kMaxElements = int64_t{1} << 31;

using Fail = std::string;
template <class T>
using R = vexo::Result<T, Fail>;

// Multiplies the dimensions, an empty list giving 1 as for a scalar. For {65536, 32768} the second
// test is 65536 > 2^31 / 32768 = 65536, which is false, so 2^31 elements pass; one more factor of
// 2 is refused. A zero makes the product 0 and skips the division, and later dimensions then pass
// the size test unless they are negative.
R<int64_t> element_count(const std::vector<int64_t>& dims) {
    int64_t n = 1;
    for (int64_t d : dims) {
        if (d < 0) return vexo::err(Fail("negative dimension"));
        if (d != 0 && n > kMaxElements / d) return vexo::err(Fail("tensor too large"));
        n *= d;
    }
    return n;
}

// The element types the executor holds, by ONNX type code.
std::optional<DType> dtype_of(int64_t code) {
    // Other codes, such as strings or half floats, give no type, which decode_tensor and cast turn
    // into an error.
    switch (code) {
    case onnx::TensorProto::FLOAT: return DType::F32;
    case onnx::TensorProto::DOUBLE: return DType::F64;
    case onnx::TensorProto::INT64: return DType::I64;
    case onnx::TensorProto::INT32: return DType::I32;
    case onnx::TensorProto::INT8: return DType::I8;
    case onnx::TensorProto::UINT8: return DType::U8;
    case onnx::TensorProto::BOOL: return DType::Bool;
    default: return std::nullopt;
    }
}

// A TensorProto as a value, its data length checked against its shape.
R<Value> decode_tensor(const onnx::TensorProto& t) {
    // External data lives outside the parsed bytes, so there is nothing here to copy.
    if (t.data_location() == onnx::TensorProto::EXTERNAL) return vexo::err(Fail("external tensor data"));
    std::vector<int64_t> dims(t.dims().begin(), t.dims().end());
    int64_t n = TRY(element_count(dims));
    auto known = dtype_of(t.data_type());
    if (!known) return vexo::err(fmt::format("tensor data type {}", t.data_type()));
    DType type = *known;
    size_t size = dtype_size(type);
    Value out = Value::empty(type, dims);
    if (t.has_raw_data()) {
        // ONNX raw data is little-endian and is copied without swapping, which suits a
        // little-endian host. The product cannot overflow size_t on a 64-bit host, since
        // element_count has bounded n.
        if (t.raw_data().size() != static_cast<size_t>(n) * size)
            return vexo::err(fmt::format("tensor {} holds {} bytes for {} elements", t.name(), t.raw_data().size(), n));
        // An empty tensor copies nothing, so memcpy is not handed pointers that may be null.
        if (n) std::memcpy(out.raw(), t.raw_data().data(), t.raw_data().size());
        return out;
    }
    // The typed fields carry a number of values instead of bytes. It must equal the element count
    // of the shape, since the copies below write as many values as the field holds into a buffer
    // sized by the shape.
    auto check = [&](int count) -> R<vexo::Unit> {
        if (count != n) return vexo::err(fmt::format("tensor {} holds {} values for {} elements", t.name(), count, n));
        return vexo::Unit{};
    };
    switch (type) {
    case DType::F32:
        TRY(check(t.float_data_size()));
        std::copy(t.float_data().begin(), t.float_data().end(), out.data<float>());
        break;
    case DType::F64:
        TRY(check(t.double_data_size()));
        std::copy(t.double_data().begin(), t.double_data().end(), out.data<double>());
        break;
    case DType::I64:
        TRY(check(t.int64_data_size()));
        std::copy(t.int64_data().begin(), t.int64_data().end(), out.data<int64_t>());
        break;
    case DType::I32:
        TRY(check(t.int32_data_size()));
        std::copy(t.int32_data().begin(), t.int32_data().end(), out.data<int32_t>());
        break;
    // INT8, UINT8 and BOOL have no typed field of their own in a TensorProto and arrive widened in
    // int32_data. The cast keeps the low byte, so an int8 of -1 is stored as 255, the same bit
    // pattern. An int index is wide enough because check has matched n to an int count.
    default: {
        TRY(check(t.int32_data_size()));
        auto* p = out.data<uint8_t>();
        for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(t.int32_data(i));
    }
    }
    return out;
}

// A tensor's value, taking over its raw bytes where they are exactly the data: the weights are then
// not copied (nor faulted in) a second time while a network is read.
R<Value> take_tensor(onnx::TensorProto& t) {
    auto known = dtype_of(t.data_type());
    // Whatever this shortcut cannot serve goes to decode_tensor, which either converts the tensor
    // or words the error.
    if (!t.has_raw_data() || !known || t.data_location() == onnx::TensorProto::EXTERNAL) return decode_tensor(t);
    std::vector<int64_t> dims(t.dims().begin(), t.dims().end());
    int64_t n = TRY(element_count(dims));
    if (n == 0 || t.raw_data().size() != static_cast<size_t>(n) * dtype_size(*known)) return decode_tensor(t);
    // release_raw_data hands over the string itself, and the unique_ptr owns it from here on. The
    // proto has lost its bytes afterwards and must not be decoded again. build therefore calls
    // this after the rewrite passes, which read the same protos through Constants.
    return Value::adopting(*known, std::move(dims), std::unique_ptr<std::string>(t.release_raw_data()));
}

// The value as f32 in standard layout: the same buffer when it already is.
Value f32_standard(const Value& v) { return v.type() == DType::F32 ? v.standard() : v.cast(DType::F32); }

// The caller must pass exactly as many values as the shape has elements: the copied size comes
// from the vector and the buffer size from the shape, with no check between them.
Value f32_of(const std::vector<float>& values, std::vector<int64_t> shape) {
    Value v = Value::empty(DType::F32, std::move(shape));
    if (!values.empty()) std::memcpy(v.raw(), values.data(), values.size() * sizeof(float));
    return v;
}

// Returns a copy, so fold_weights can scale the result in place without touching the tensor it
// came from.
std::vector<float> f32_values(const Value& v) {
    Value f = v.type() == DType::F32 ? v.standard() : v.cast(DType::F32);
    return std::vector<float>(f.data<float>(), f.data<float>() + f.numel());
}

// The attributes of one node, each read at most once with its type checked; names that no reader
// asked for are reported, so an attribute this executor would ignore fails the session instead.
class Attrs {
public:
    explicit Attrs(const onnx::NodeProto& node) {
        // The map points into the node, which must stay alive and unmoved while this object is
        // used. A name given twice keeps its last entry.
        for (const auto& a : node.attribute()) by_name_[a.name()] = &a;
    }

    R<const onnx::AttributeProto*> find(const std::string& name, onnx::AttributeProto::AttributeType type) {
        // Recorded before the lookup, so the name counts as read whether or not the node carries
        // it.
        read_.insert(name);
        auto it = by_name_.find(name);
        // Null means absent, which the typed readers below turn into their fallback.
        if (it == by_name_.end()) return static_cast<const onnx::AttributeProto*>(nullptr);
        // Old exporters leave the type unset; accept the field that is filled.
        if (it->second->type() != type && it->second->type() != onnx::AttributeProto::UNDEFINED)
            return vexo::err(fmt::format("attribute {} has type {}", name, static_cast<int>(it->second->type())));
        return it->second;
    }
    R<int64_t> i(const std::string& name, int64_t fallback) {
        auto a = TRY(find(name, onnx::AttributeProto::INT));
        return a ? a->i() : fallback;
    }
    R<float> f(const std::string& name, float fallback) {
        auto a = TRY(find(name, onnx::AttributeProto::FLOAT));
        return a ? a->f() : fallback;
    }
    R<std::string> s(const std::string& name, std::string fallback) {
        auto a = TRY(find(name, onnx::AttributeProto::STRING));
        return a ? a->s() : fallback;
    }
    // An absent list and a present but empty one stay distinct: the first gives no value, the
    // second an empty vector. Squeeze depends on this, since without axes it drops the dimensions
    // of size 1, while an empty list drops none.
    R<std::optional<std::vector<int64_t>>> ints(const std::string& name) {
        auto a = TRY(find(name, onnx::AttributeProto::INTS));
        if (!a) return std::optional<std::vector<int64_t>>{};
        return std::optional<std::vector<int64_t>>(std::vector<int64_t>(a->ints().begin(), a->ints().end()));
    }
    R<const onnx::TensorProto*> t(const std::string& name) {
        auto a = TRY(find(name, onnx::AttributeProto::TENSOR));
        return a ? &a->t() : nullptr;
    }
    // build calls this after the builder of the operator. A builder must therefore also ask for
    // attributes it accepts without using, as batch_norm does for momentum, or nodes that carry
    // them are refused.
    R<vexo::Unit> check_all_read() const {
        for (const auto& [name, a] : by_name_)
            if (!read_.count(name)) return vexo::err(fmt::format("unsupported attribute {}", name));
        return vexo::Unit{};
    }

private:
    std::map<std::string, const onnx::AttributeProto*> by_name_;
    std::set<std::string> read_;
};

// A node as it will be built: a convolution may carry weights with following per-channel work
// already folded in, and an epilogue.
struct PlannedNode {
    onnx::NodeProto proto;
    // When set, the three members below replace the weight and bias inputs of the node, and conv
    // reads them from here.
    bool folded = false;
    std::vector<int64_t> weight_shape;  // when folded
    std::vector<float> weight, bias;
    // Carried out by the convolution on its own output. It keeps its default value on nodes other
    // than Conv.
    dnn::Epilogue epilogue;
};

// What a builder sees of one node. It lives for a single turn of the loop in build, so kernels
// must capture copies of what they need and not the context.
struct NodeCtx {
    const onnx::NodeProto& node;
    int opset;
    Attrs& attrs;
    // Parallel to the inputs of the node. An undefined Value stands both for an omitted input and
    // for one that is computed at run time.
    std::vector<Value> constant_inputs;  // defined where the input is a constant
    const PlannedNode* planned = nullptr;
    size_t input_count() const { return static_cast<size_t>(node.input_size()); }
    // ONNX marks an omitted input by an empty name or by leaving it off the end of the list; both
    // count as absent.
    bool has_input(size_t i) const { return i < input_count() && !node.input(static_cast<int>(i)).empty(); }
};

// Inputs with empty names still count towards max, but the first min inputs must carry a name.
R<vexo::Unit> expect_inputs(const NodeCtx& c, size_t min, size_t max) {
    if (c.input_count() < min || c.input_count() > max)
        return vexo::err(fmt::format("{} takes {} to {} inputs, has {}", c.node.op_type(), min, max, c.input_count()));
    for (size_t i = 0; i < min; ++i)
        if (!c.has_input(i)) return vexo::err(fmt::format("{} input {} is required", c.node.op_type(), i));
    return vexo::Unit{};
}

// Maps an axis counted from the end to a plain index: for rank 4, -1 becomes 3 and -4 becomes 0,
// while 4 and -5 are out of range. Kernels call it at run time, because the rank is known only
// from the actual input.
int64_t normalise_axis(int64_t axis, int64_t rank) {
    if (axis < -rank || axis >= rank) fail(fmt::format("axis {} out of range for rank {}", axis, rank));
    return axis < 0 ? axis + rank : axis;
}

// Adapts a function with one result to the Kernel form, which returns a vector that run_plan
// matches to the output slots of the node.
Kernel single(std::function<Value(const std::vector<Value>&)> f) {
    return [f = std::move(f)](const std::vector<Value>& in) { return std::vector<Value>{f(in)}; };
}

// ---- Operators -------------------------------------------------------------------------------

using kernels::Binary;

R<Kernel> binary(NodeCtx& c) {
    TRY(expect_inputs(c, 2, 2));
    // Broadcasting attributes of opsets before 7 are not supported.
    if (c.opset < 7) return vexo::err(Fail("legacy broadcast form"));
    const std::string& name = c.node.op_type();
    // Names other than the four tested become Pow, so the builders table must send just these five
    // operators here.
    Binary op = name == "Add" ? Binary::Add : name == "Sub" ? Binary::Sub : name == "Mul" ? Binary::Mul : name == "Div" ? Binary::Div : Binary::Pow;
    // A one-value f32 constant is applied as a scalar, keeping the other side's layout.
    for (size_t side = 0; side < 2; ++side) {
        const Value& k = c.constant_inputs[side];
        if (!k.defined() || k.numel() != 1 || k.type() != DType::F32) continue;
        float v = k.scalar();
        int64_t rank = k.rank();
        size_t other = 1 - side;
        return single([op, v, rank, other, side, k](const auto& in) {
            const Value& x = in[other];
            // The scalar path keeps the shape of x, which is right while x has at least the rank
            // of the constant. With x of shape [5] and a constant of shape [1, 1], broadcasting
            // must give [1, 5], so the general kernel takes over, as it does for other element
            // types.
            if (x.type() != DType::F32 || x.rank() < rank)
                return side == 0 ? kernels::binary(op, k, x) : kernels::binary(op, x, k);
            // The last argument says that the scalar is the left operand, which matters for Sub,
            // Div and Pow: 2 − x is not x − 2.
            return kernels::binary_scalar(op, x, v, side == 0);
        });
    }
    return single([op](const auto& in) { return kernels::binary(op, in[0], in[1]); });
}

// One builder serves five operators. It reads no attributes, so a node of these kinds that carries
// one is refused by check_all_read.
R<Kernel> unary(NodeCtx& c) {
    TRY(expect_inputs(c, 1, 1));
    const std::string op = c.node.op_type();
    if (op == "Relu") return single([](const auto& in) { return kernels::unary(kernels::Unary::Relu, in[0]); });
    if (op == "Sigmoid") return single([](const auto& in) { return kernels::unary(kernels::Unary::Sigmoid, in[0]); });
    if (op == "Sqrt") return single([](const auto& in) { return kernels::unary(kernels::Unary::Sqrt, in[0]); });
    if (op == "Identity") return single([](const auto& in) { return in[0]; });
    if (op == "GlobalAveragePool") return single([](const auto& in) { return kernels::global_average_pool(in[0]); });
    return vexo::err(Fail("unknown unary operator"));
}

R<Kernel> hard_sigmoid(NodeCtx& c) {
    TRY(expect_inputs(c, 1, 1));
    float alpha = TRY(c.attrs.f("alpha", 0.2f));
    float beta = TRY(c.attrs.f("beta", 0.5f));
    return single([alpha, beta](const auto& in) { return kernels::hard_sigmoid(in[0], alpha, beta); });
}

// There is no opset test, because fuse_hard_swish creates such nodes whatever the opset of the
// model.
R<Kernel> hard_swish(NodeCtx& c) {
    TRY(expect_inputs(c, 1, 1));
    return single([](const auto& in) { return kernels::unary(kernels::Unary::HardSwish, in[0]); });
}

R<Kernel> clip(NodeCtx& c) {
    if (c.opset < 11) {
        TRY(expect_inputs(c, 1, 1));
        // With the lowest and highest finite float as fallbacks, a missing bound limits no finite
        // value.
        float lo = TRY(c.attrs.f("min", std::numeric_limits<float>::lowest()));
        float hi = TRY(c.attrs.f("max", std::numeric_limits<float>::max()));
        return single([lo, hi](const auto& in) { return kernels::clip(in[0], lo, hi); });
    }
    // From opset 11 the bounds are optional scalar inputs.
    TRY(expect_inputs(c, 1, 3));
    // Recorded now because the argument list at run time ends where the inputs of the node end:
    // in[2] does not exist when the node has two inputs. An omitted bound leaves its optional
    // empty.
    bool has_min = c.has_input(1), has_max = c.has_input(2);
    return single([has_min, has_max](const auto& in) {
        std::optional<float> lo, hi;
        if (has_min) {
            if (in[1].numel() != 1) fail("Clip bound must be a scalar");
            lo = in[1].scalar();
        }
        if (has_max) {
            if (in[2].numel() != 1) fail("Clip bound must be a scalar");
            hi = in[2].scalar();
        }
        return kernels::clip(in[0], lo, hi);
    });
}

// Reads a list of fixed length whose values lie between min_value and 65536, both ends allowed.
// The fallback passes through the same checks, so it too must have len values.
R<std::vector<int64_t>> spatial_attr(NodeCtx& c, const std::string& name, std::vector<int64_t> fallback, size_t len,
                                     int64_t min_value) {
    auto v = TRY(c.attrs.ints(name));
    std::vector<int64_t> out = v ? *v : fallback;
    if (out.size() != len) return vexo::err(fmt::format("{} needs {} values", name, len));
    for (int64_t x : out)
        if (x < min_value || x > 1 << 16) return vexo::err(fmt::format("{} value {} out of range", name, x));
    return out;
}

// VALID means no padding, which matches the default pads of zero and needs no further handling.
// The SAME modes would need pads derived from the input size and are refused.
R<vexo::Unit> no_auto_pad(NodeCtx& c) {
    std::string pad = TRY(c.attrs.s("auto_pad", "NOTSET"));
    if (pad != "NOTSET" && pad != "VALID") return vexo::err(fmt::format("auto_pad {}", pad));
    return vexo::Unit{};
}

// Takes two neighbouring values. ONNX lists the pads at the beginnings first and those at the ends
// after them, so pads {1, 2, 3, 4} give {1, 2} for from = 0 and {3, 4} for from = 2. The caller
// must ensure that v has from + 2 values, as the length check of spatial_attr does.
std::array<int64_t, 2> pair(const std::vector<int64_t>& v, size_t from = 0) { return {v[from], v[from + 1]}; }

// Builds the layer once and lets the kernel run it. Weights are [filters, channels per group,
// height, width], so a depthwise weight of [32, 1, 3, 3] with group 32 gives 32 input and 32
// output channels. When fold_weights has changed this node, the shape, weights and bias come from
// planned, although the original inputs are still checked.
R<Kernel> conv(NodeCtx& c) {
    TRY(expect_inputs(c, 2, 3));
    TRY(no_auto_pad(c));
    if (!c.constant_inputs[1].defined()) return vexo::err(Fail("Conv weights must be constant"));
    bool folded = c.planned && c.planned->folded;
    const Value& given = c.constant_inputs[1];
    std::vector<int64_t> wshape = folded ? c.planned->weight_shape : given.shape();
    if (wshape.size() != 4) return vexo::err(Fail("only two-dimensional Conv is supported"));
    int64_t group = TRY(c.attrs.i("group", 1));
    auto kernel = TRY(c.attrs.ints("kernel_shape"));
    if (kernel && (*kernel != std::vector<int64_t>{wshape[2], wshape[3]}))
        return vexo::err(Fail("kernel_shape does not match the weights"));
    auto strides = TRY(spatial_attr(c, "strides", {1, 1}, 2, 1));
    auto dilations = TRY(spatial_attr(c, "dilations", {1, 1}, 2, 1));
    auto pads = TRY(spatial_attr(c, "pads", {0, 0, 0, 0}, 4, 0));
    if (group < 1 || wshape[0] % group != 0) return vexo::err(fmt::format("group {} out of range", group));
    std::vector<float> bias;
    if (c.has_input(2)) {
        const Value& b = c.constant_inputs[2];
        if (!b.defined() || b.numel() != wshape[0]) return vexo::err(Fail("Conv bias must be constant, one per filter"));
        bias = f32_values(b);
    }
    // The folded bias already contains the original one and so replaces it; adding the two would
    // count it twice.
    if (folded) bias = c.planned->bias;
    dnn::ConvShape shape;
    shape.out_channels = wshape[0];
    shape.in_channels = wshape[1] * group;
    shape.group = group;
    shape.kernel = {wshape[2], wshape[3]};
    shape.strides = pair(strides);
    shape.dilations = pair(dilations);
    shape.pad_begin = pair(pads);
    shape.pad_end = pair(pads, 2);
    // The layer is held by shared_ptr because std::function needs a copyable lambda; copies of the
    // kernel then share one layer.
    auto layer = std::make_shared<dnn::Convolution>(shape, folded ? f32_of(c.planned->weight, wshape) : f32_standard(given), std::move(bias),
                                                    c.planned ? c.planned->epilogue : dnn::Epilogue{});
    return single([layer](const auto& in) { return layer->run(in[0]); });
}

// Transposed weights are stored as [input channels, output channels per group, height, width], the
// reverse of conv: [64, 32, 2, 2] with group 1 maps 64 channels to 32. The group and bias checks
// follow these swapped roles, so the bias needs w.dim(1) * group values.
R<Kernel> conv_transpose(NodeCtx& c) {
    TRY(expect_inputs(c, 2, 3));
    TRY(no_auto_pad(c));
    if (!c.constant_inputs[1].defined() || c.constant_inputs[1].rank() != 4)
        return vexo::err(Fail("ConvTranspose needs constant two-dimensional weights"));
    const Value& w = c.constant_inputs[1];
    int64_t group = TRY(c.attrs.i("group", 1));
    auto kernel = TRY(c.attrs.ints("kernel_shape"));
    if (kernel && (*kernel != std::vector<int64_t>{w.dim(2), w.dim(3)}))
        return vexo::err(Fail("kernel_shape does not match the weights"));
    auto strides = TRY(spatial_attr(c, "strides", {1, 1}, 2, 1));
    auto dilations = TRY(spatial_attr(c, "dilations", {1, 1}, 2, 1));
    auto pads = TRY(spatial_attr(c, "pads", {0, 0, 0, 0}, 4, 0));
    auto output_padding = TRY(spatial_attr(c, "output_padding", {0, 0}, 2, 0));
    if (TRY(c.attrs.ints("output_shape"))) return vexo::err(Fail("ConvTranspose output_shape"));
    if (group < 1 || w.dim(0) % group != 0) return vexo::err(fmt::format("group {} out of range", group));
    std::vector<float> bias;
    if (c.has_input(2)) {
        const Value& b = c.constant_inputs[2];
        if (!b.defined() || b.numel() != w.dim(1) * group) return vexo::err(Fail("ConvTranspose bias must be constant"));
        bias = f32_values(b);
    }
    dnn::ConvShape shape;
    shape.transposed = true;
    shape.in_channels = w.dim(0);
    shape.out_channels = w.dim(1) * group;
    shape.group = group;
    shape.kernel = {w.dim(2), w.dim(3)};
    shape.strides = pair(strides);
    shape.dilations = pair(dilations);
    shape.pad_begin = pair(pads);
    shape.pad_end = pair(pads, 2);
    shape.output_padding = pair(output_padding);
    // The epilogue is empty, as attach_epilogues extends Conv nodes alone.
    auto layer = std::make_shared<dnn::Convolution>(shape, f32_standard(w), std::move(bias), dnn::Epilogue{});
    return single([layer](const auto& in) {
        if (in[0].rank() != 4 || in[0].dim(1) != layer->shape().in_channels) fail("ConvTranspose input channels do not match");
        return layer->run(in[0]);
    });
}

R<Kernel> pool(NodeCtx& c) {
    TRY(expect_inputs(c, 1, 1));
    if (c.node.output_size() != 1) return vexo::err(Fail("pool indices output"));
    TRY(no_auto_pad(c));
    auto kernel = TRY(c.attrs.ints("kernel_shape"));
    if (!kernel || kernel->size() != 2) return vexo::err(Fail("only two-dimensional pooling is supported"));
    for (int64_t k : *kernel)
        if (k < 1 || k > 1 << 16) return vexo::err(Fail("kernel_shape out of range"));
    auto strides = TRY(spatial_attr(c, "strides", {1, 1}, 2, 1));
    auto pads = TRY(spatial_attr(c, "pads", {0, 0, 0, 0}, 4, 0));
    // The pool description keeps one pad per dimension, so the beginning and the end must agree.
    if (pads[0] != pads[2] || pads[1] != pads[3]) return vexo::err(Fail("uneven pooling pads"));
    // Padding up to half the kernel is accepted: a kernel of 3 takes a pad of 1 (2 ≤ 3) but not of
    // 2 (4 > 3).
    for (size_t i = 0; i < 2; ++i)
        if (pads[i] * 2 > (*kernel)[i]) return vexo::err(Fail("pads larger than half the kernel"));
    kernels::Pool p;
    // Before opset 10 the attribute is not defined, so it is left unread and check_all_read
    // refuses a node that carries it. The same scheme covers dilations and storage_order below.
    p.ceil_mode = c.opset >= 10 ? TRY(c.attrs.i("ceil_mode", 0)) != 0 : false;
    p.kernel = pair(*kernel);
    p.strides = pair(strides);
    p.pads = pair(pads);
    if (c.node.op_type() == "MaxPool") {
        auto dilations = c.opset >= 10 ? TRY(spatial_attr(c, "dilations", {1, 1}, 2, 1)) : std::vector<int64_t>{1, 1};
        if (c.opset >= 8 && TRY(c.attrs.i("storage_order", 0)) != 0) return vexo::err(Fail("storage_order"));
        p.dilations = pair(dilations);
    } else {
        p.max = false;
        p.include_pad = TRY(c.attrs.i("count_include_pad", 0)) != 0;
    }
    return single([p](const auto& in) { return kernels::pool(in[0], p); });
}

R<Kernel> batch_norm(NodeCtx& c) {
    TRY(expect_inputs(c, 5, 5));
    if (c.node.output_size() != 1) return vexo::err(Fail("training-mode BatchNormalization"));
    float eps = TRY(c.attrs.f("epsilon", 1e-5f));
    TRY(c.attrs.f("momentum", 0.9f));  // training only
    if (c.opset < 9 && TRY(c.attrs.i("spatial", 1)) != 1) return vexo::err(Fail("non-spatial BatchNormalization"));
    if (c.opset < 7) return vexo::err(Fail("legacy BatchNormalization"));
    // Scale and shift are computed once, here, so the four parameters must be known while the plan
    // is built.
    for (size_t i = 1; i < 5; ++i)
        if (!c.constant_inputs[i].defined()) return vexo::err(Fail("BatchNormalization parameters must be constant"));
    int64_t n = c.constant_inputs[1].numel();
    for (size_t i = 2; i < 5; ++i)
        if (c.constant_inputs[i].numel() != n) return vexo::err(Fail("BatchNormalization parameter sizes differ"));
    // Folded into one scale and shift per channel.
    std::vector<float> gamma = f32_values(c.constant_inputs[1]), beta = f32_values(c.constant_inputs[2]),
                       mean = f32_values(c.constant_inputs[3]), var = f32_values(c.constant_inputs[4]);
    std::vector<float> scale(static_cast<size_t>(n)), shift(static_cast<size_t>(n));
    for (size_t i = 0; i < scale.size(); ++i) {
        // Rewrites gamma * (x − mean) / sqrt(var + eps) + beta as x * scale + shift. With gamma 2,
        // beta 1, mean 3, var 4 and eps neglected, scale is 2 / 2 = 1 and shift is 1 − 3 * 1 = −2.
        // An x of 5 then gives 3, as does 2 * (5 − 3) / 2 + 1.
        scale[i] = gamma[i] / std::sqrt(var[i] + eps);
        shift[i] = beta[i] - mean[i] * scale[i];
    }
    return single([scale, shift, n](const auto& in) {
        if (in[0].rank() < 2 || in[0].dim(1) != n) fail("BatchNormalization channels do not match");
        return kernels::channel_affine(in[0], scale, shift);
    });
}

R<Kernel> concat(NodeCtx& c) {
    if (c.input_count() < 1) return vexo::err(Fail("Concat needs inputs"));
    // An omitted input would reach the kernel as an undefined Value, so it is refused while
    // building.
    for (size_t i = 0; i < c.input_count(); ++i)
        if (!c.has_input(i)) return vexo::err(Fail("Concat input omitted"));
    // Looked up without a fallback, since Concat has no default axis and a missing one must be an
    // error.
    auto a = TRY(c.attrs.find("axis", onnx::AttributeProto::INT));
    if (!a) return vexo::err(Fail("Concat axis is required"));
    int64_t axis = a->i();
    if (axis < 0 && c.opset < 11) return vexo::err(Fail("negative Concat axis before opset 11"));
    return single([axis](const auto& in) { return kernels::concat(in, normalise_axis(axis, in[0].rank())); });
}

R<Kernel> cast(NodeCtx& c) {
    TRY(expect_inputs(c, 1, 1));
    auto a = TRY(c.attrs.find("to", onnx::AttributeProto::INT));
    if (!a) return vexo::err(Fail("Cast needs to"));
    auto known = dtype_of(a->i());
    if (!known) return vexo::err(fmt::format("Cast to type {}", a->i()));
    DType type = *known;
    // Float to integer conversion truncates toward zero.
    return single([type](const auto& in) { return in[0].type() == type ? in[0] : in[0].cast(type); });
}

R<Kernel> matmul(NodeCtx& c) {
    TRY(expect_inputs(c, 2, 2));
    const Value& w = c.constant_inputs[1];
    // The convolution needs constant, non-empty, two-dimensional f32 weights; other cases go to
    // the general kernel at run time.
    if (!w.defined() || w.type() != DType::F32 || w.rank() != 2 || w.dim(0) == 0 || w.dim(1) == 0)
        return single([](const auto& in) { return kernels::matmul(in[0], in[1]); });
    // Constant weights [K, N]: the rows of the left side are the pixels of a 1×1 convolution, whose
    // primitive keeps the weights laid out for it instead of packing them on every run.
    int64_t k = w.dim(0), n = w.dim(1);
    const float* given = w.data<float>();
    Value filters = Value::empty(DType::F32, {n, k, 1, 1});
    // Filter j is column j of the weights, so this transposes [K, N] into [N, K]. With k = 2 and n
    // = 3, the weight at row 0, column 2 moves from given[2] to position 2 * 2 + 0 = 4.
    for (int64_t i = 0; i < k; ++i)
        for (int64_t j = 0; j < n; ++j) filters.data<float>()[j * k + i] = given[i * n + j];
    dnn::ConvShape shape;
    shape.out_channels = n;
    shape.in_channels = k;
    auto layer = std::make_shared<dnn::Convolution>(shape, std::move(filters), std::vector<float>{}, dnn::Epilogue{});
    return single([layer, w, k, n](const auto& in) {
        const Value& a = in[0];
        // A left side that is not f32 or does not end in a dimension of k goes to the general
        // kernel, which is why w is captured beside the layer.
        if (a.rank() < 2 || a.dim(static_cast<size_t>(a.rank() - 1)) != k || a.type() != DType::F32) return kernels::matmul(a, w);
        // The leading dimensions collapse into rows and come back through out: [2, 10, k] runs as
        // 20 rows and returns as [2, 10, n].
        int64_t rows = a.numel() / k;
        std::vector<int64_t> out = a.shape();
        out.back() = n;
        // An empty left side skips the layer but still returns the right shape.
        if (rows == 0) return Value::empty(DType::F32, out);
        // Row-major memory of rows × k is also a [1, k, 1, rows] image with its channels last, so
        // the left side needs no transpose.
        Value y = layer->run(a.standard().reinterpreted({1, k, 1, rows}, true));
        return y.reinterpreted(out, false);
    });
}

R<Kernel> reduce_mean(NodeCtx& c) {
    std::optional<std::vector<int64_t>> axes;
    if (c.opset >= 18) {
        TRY(expect_inputs(c, 1, 2));
        // This attribute would turn an empty axes list into a no-op, while the kernel below reads
        // an empty list as all dimensions.
        if (TRY(c.attrs.i("noop_with_empty_axes", 0)) != 0) return vexo::err(Fail("noop_with_empty_axes"));
    } else {
        TRY(expect_inputs(c, 1, 1));
        axes = TRY(c.attrs.ints("axes"));
    }
    bool keep = TRY(c.attrs.i("keepdims", 1)) != 0;
    bool axes_input = c.has_input(1);
    return single([axes, keep, axes_input](const auto& in) {
        int64_t rank = in[0].rank();
        std::vector<int64_t> dims;
        if (axes_input) {
            for (int64_t a : in[1].int_values()) dims.push_back(normalise_axis(a, rank));
        } else if (axes) {
            for (int64_t a : *axes) dims.push_back(normalise_axis(a, rank));
        }
        if (dims.empty())
            for (int64_t d = 0; d < rank; ++d) dims.push_back(d);
        // Sorting brings equal axes next to each other, so one pass finds a repeat. With rank 4,
        // axes {-1, 3} both become 3 and are refused.
        std::sort(dims.begin(), dims.end());
        if (std::adjacent_find(dims.begin(), dims.end()) != dims.end()) fail("ReduceMean axes repeat");
        return kernels::reduce_mean(in[0], dims, keep);
    });
}

R<Kernel> reshape(NodeCtx& c) {
    TRY(expect_inputs(c, 2, 2));
    if (c.opset < 5) return vexo::err(Fail("legacy Reshape"));
    // allowzero would make 0 a real dimension, while the loop below reads it as a request to copy.
    if (c.opset >= 14 && TRY(c.attrs.i("allowzero", 0)) != 0) return vexo::err(Fail("Reshape allowzero"));
    // The target shape may be computed by other nodes, so it is resolved at run time. For an input
    // of [2, 3, 4] and a shape of [0, -1], the 0 copies dimension 0, known becomes 2 and the -1
    // becomes 24 / 2 = 12, giving [2, 12].
    return single([](const auto& in) {
        std::vector<int64_t> shape = in[1].int_values();
        int64_t known = 1, infer = -1;
        for (size_t i = 0; i < shape.size(); ++i) {
            if (shape[i] == 0) {
                if (static_cast<int64_t>(i) >= in[0].rank()) fail("Reshape copies a missing dimension");
                shape[i] = in[0].dim(i);
            }
            if (shape[i] == -1) {
                if (infer >= 0) fail("Reshape infers two dimensions");
                infer = static_cast<int64_t>(i);
            } else if (shape[i] < 0) {
                fail("Reshape dimension is negative");
            } else {
                known *= shape[i];
            }
        }
        if (infer >= 0) {
            // known is 0 when a copied dimension is 0. Testing it first prevents a division by
            // zero, and the missing dimension could not be determined in that case anyway.
            if (known == 0 || in[0].numel() % known != 0) fail("Reshape cannot infer a dimension");
            shape[static_cast<size_t>(infer)] = in[0].numel() / known;
        } else if (known != in[0].numel()) {
            fail("Reshape changes the element count");
        }
        return in[0].reshaped(shape);
    });
}

R<Kernel> shape_of(NodeCtx& c) {
    TRY(expect_inputs(c, 1, 1));
    int64_t start = 0;
    std::optional<int64_t> end;
    if (c.opset >= 15) {
        start = TRY(c.attrs.i("start", 0));
        auto e = TRY(c.attrs.find("end", onnx::AttributeProto::INT));
        if (e) end = e->i();
    }
    return single([start, end](const auto& in) {
        int64_t rank = in[0].rank();
        // Negative positions count from the end, and the result is clamped to the rank. For rank
        // 4, a start of -2 gives 2 and a missing end gives 4, so the last two dimensions are
        // returned. A start at or past the end gives an empty list.
        auto clampi = [rank](int64_t v) { return std::clamp(v < 0 ? v + rank : v, int64_t{0}, rank); };
        int64_t s = clampi(start), e = clampi(end.value_or(rank));
        std::vector<int64_t> dims;
        for (int64_t d = s; d < e; ++d) dims.push_back(in[0].dim(static_cast<size_t>(d)));
        return Value::of_i64(dims);
    });
}

R<Kernel> slice(NodeCtx& c) {
    // Before opset 10 the ranges are attributes, known now and captured by value. From opset 10 on
    // they are inputs that other nodes may compute, so the kernel reads them in each run.
    if (c.opset < 10) {
        TRY(expect_inputs(c, 1, 1));
        auto starts = TRY(c.attrs.ints("starts"));
        auto ends = TRY(c.attrs.ints("ends"));
        auto axes = TRY(c.attrs.ints("axes"));
        if (!starts || !ends) return vexo::err(Fail("Slice needs starts and ends"));
        if (starts->size() != ends->size() || (axes && axes->size() != starts->size()))
            return vexo::err(Fail("Slice parameters differ in length"));
        return single([s = *starts, e = *ends, axes](const auto& in) { return kernels::slice(in[0], s, e, axes, {}); });
    }
    TRY(expect_inputs(c, 3, 5));
    bool has_axes = c.has_input(3), has_steps = c.has_input(4);
    return single([has_axes, has_steps](const auto& in) {
        std::optional<std::vector<int64_t>> axes, steps;
        if (has_axes) axes = in[3].int_values();
        if (has_steps) steps = in[4].int_values();
        return kernels::slice(in[0], in[1].int_values(), in[2].int_values(), axes, steps);
    });
}

R<Kernel> softmax(NodeCtx& c) {
    TRY(expect_inputs(c, 1, 1));
    if (c.opset >= 13) {
        int64_t axis = TRY(c.attrs.i("axis", -1));
        return single([axis](const auto& in) { return kernels::softmax(in[0], normalise_axis(axis, in[0].rank())); });
    }
    // Before opset 13 the input is seen as a matrix split at `axis`, normalised over its rows.
    int64_t axis = TRY(c.attrs.i("axis", 1));
    return single([axis](const auto& in) {
        int64_t rank = in[0].rank();
        // A scalar has no axis to normalise; it ends up as a 1 × 1 matrix below and gets its own
        // shape back.
        int64_t ax = rank == 0 ? 0 : normalise_axis(axis, rank);
        // With a shape of [2, 3, 4] and axis 1, outer is 2 and inner is 12: softmax runs over 12
        // values at a time, and the result is reshaped to [2, 3, 4].
        int64_t outer = 1;
        for (int64_t d = 0; d < ax; ++d) outer *= in[0].dim(static_cast<size_t>(d));
        int64_t inner = outer == 0 ? 0 : in[0].numel() / std::max<int64_t>(outer, 1);
        // For the last axis the rows of that matrix are the axis itself, so the two reshapes can
        // be skipped.
        if (ax == rank - 1) return kernels::softmax(in[0], ax);
        return kernels::softmax(in[0].reshaped({outer, inner}), 1).reshaped(in[0].shape());
    });
}

// Serves both Squeeze and Unsqueeze. The axes come from an attribute before opset 13 and from an
// optional input afterwards.
R<Kernel> squeeze(NodeCtx& c) {
    std::optional<std::vector<int64_t>> axes;
    bool axes_input = false;
    if (c.opset >= 13) {
        TRY(expect_inputs(c, 1, 2));
        axes_input = c.has_input(1);
    } else {
        TRY(expect_inputs(c, 1, 1));
        axes = TRY(c.attrs.ints("axes"));
    }
    bool is_squeeze = c.node.op_type() == "Squeeze";
    // The kernel dereferences list for Unsqueeze, so one of the two sources of axes must exist.
    if (!is_squeeze && !axes && !axes_input) return vexo::err(Fail("Unsqueeze needs axes"));
    return single([axes, axes_input, is_squeeze](const auto& in) {
        std::optional<std::vector<int64_t>> list = axes;
        if (axes_input) list = in[1].int_values();
        const std::vector<int64_t>& shape = in[0].shape();
        if (is_squeeze) {
            int64_t rank = in[0].rank();
            std::vector<bool> drop(static_cast<size_t>(rank), false);
            if (list) {
                for (int64_t a : *list) {
                    int64_t ax = normalise_axis(a, rank);
                    if (shape[static_cast<size_t>(ax)] != 1) fail("Squeeze of a dimension that is not 1");
                    drop[static_cast<size_t>(ax)] = true;
                }
            } else {
                for (int64_t d = 0; d < rank; ++d) drop[static_cast<size_t>(d)] = shape[static_cast<size_t>(d)] == 1;
            }
            std::vector<int64_t> out;
            for (int64_t d = 0; d < rank; ++d)
                if (!drop[static_cast<size_t>(d)]) out.push_back(shape[static_cast<size_t>(d)]);
            return in[0].reshaped(out);
        }
        // Unsqueeze axes refer to the output, so rank here is the enlarged one: [3, 4] with axes
        // {0, 3} has rank 4 and becomes [1, 3, 4, 1].
        int64_t rank = in[0].rank() + static_cast<int64_t>(list->size());
        std::vector<bool> add(static_cast<size_t>(rank), false);
        for (int64_t a : *list) {
            int64_t ax = normalise_axis(a, rank);
            // A repeat must be refused: it would leave one more position to fill from the input,
            // and next would run past the end of shape in the loop below.
            if (add[static_cast<size_t>(ax)]) fail("Unsqueeze axes repeat");
            add[static_cast<size_t>(ax)] = true;
        }
        std::vector<int64_t> out;
        size_t next = 0;
        for (int64_t d = 0; d < rank; ++d) out.push_back(add[static_cast<size_t>(d)] ? 1 : shape[next++]);
        return in[0].reshaped(out);
    });
}

R<Kernel> transpose(NodeCtx& c) {
    TRY(expect_inputs(c, 1, 1));
    auto perm = TRY(c.attrs.ints("perm"));
    return single([perm](const auto& in) {
        int64_t rank = in[0].rank();
        std::vector<int64_t> p;
        if (perm) {
            // Having rank entries, all in range and none repeated, makes perm a full permutation.
            if (static_cast<int64_t>(perm->size()) != rank) fail("Transpose perm does not match the rank");
            std::vector<bool> seen(static_cast<size_t>(rank), false);
            for (int64_t a : *perm) {
                int64_t ax = normalise_axis(a, rank);
                if (seen[static_cast<size_t>(ax)]) fail("Transpose perm repeats an axis");
                seen[static_cast<size_t>(ax)] = true;
                p.push_back(ax);
            }
        } else {
            // Without perm the axes are reversed, so [2, 3, 4] becomes [4, 3, 2].
            for (int64_t d = rank; d-- > 0;) p.push_back(d);
        }
        return kernels::transpose(in[0], p);
    });
}

R<Kernel> resize(NodeCtx& c) {
    if (c.opset < 11) return vexo::err(Fail("Resize before opset 11"));
    TRY(expect_inputs(c, 1, 4));
    // These fallbacks are the defaults of ONNX. A nearest resize that leaves the transform and the
    // rounding to them is therefore refused below.
    std::string mode = TRY(c.attrs.s("mode", "nearest"));
    std::string coord = TRY(c.attrs.s("coordinate_transformation_mode", "half_pixel"));
    std::string nearest = TRY(c.attrs.s("nearest_mode", "round_prefer_floor"));
    TRY(c.attrs.f("cubic_coeff_a", -0.75f));  // cubic mode is refused below
    if (TRY(c.attrs.i("exclude_outside", 0)) != 0) return vexo::err(Fail("Resize exclude_outside"));
    TRY(c.attrs.f("extrapolation_value", 0.0f));  // read only by tf_crop_and_resize, refused below
    bool is_nearest = mode == "nearest";
    if (is_nearest) {
        // Nearest sampling here is floor(dst × in / out): the asymmetric transform with floor.
        if (coord != "asymmetric" || nearest != "floor")
            return vexo::err(fmt::format("Resize nearest with {} and {}", coord, nearest));
    } else if (mode == "linear") {
        if (coord != "half_pixel" && coord != "align_corners" && coord != "pytorch_half_pixel")
            return vexo::err(fmt::format("Resize linear with {}", coord));
    } else {
        return vexo::err(fmt::format("Resize mode {}", mode));
    }
    bool align = coord == "align_corners";
    // Input 1, the region of interest, is not looked at: it matters to tf_crop_and_resize, which
    // neither mode accepts.
    bool has_scales = c.has_input(2), has_sizes = c.has_input(3);
    return single([is_nearest, align, has_scales, has_sizes](const auto& in) {
        const Value& x = in[0];
        if (x.rank() != 4) fail("Resize supports 4-D inputs");
        int64_t oh, ow;
        std::optional<double> sh, sw;
        // Sizes win over scales when both hold values. The element count is tested too, so a
        // present but empty tensor counts as not given.
        if (has_sizes && in[3].numel() > 0) {
            auto sizes = in[3].int_values();
            if (sizes.size() != 4 || sizes[0] != x.dim(0) || sizes[1] != x.dim(1)) fail("Resize changes batch or channels");
            oh = sizes[2], ow = sizes[3];
        } else if (has_scales && in[2].numel() > 0) {
            Value s = in[2].cast(DType::F64);
            if (s.numel() != 4) fail("Resize scales need four values");
            const double* v = s.data<double>();
            if (v[0] != 1.0 || v[1] != 1.0) fail("Resize changes batch or channels");
            // The negated comparison also refuses NaN, for which a test of v <= 0 would be false.
            if (!(v[2] > 0) || !(v[3] > 0)) fail("Resize scales must be positive");
            // Output sizes round down: a height of 5 with a scale of 1.5 gives floor(7.5) = 7. The
            // scale is passed on as well, because 7 / 5 = 1.4 no longer equals it.
            oh = static_cast<int64_t>(std::floor(static_cast<double>(x.dim(2)) * v[2]));
            ow = static_cast<int64_t>(std::floor(static_cast<double>(x.dim(3)) * v[3]));
            sh = v[2];
            sw = v[3];
        } else {
            fail("Resize needs scales or sizes");
        }
        return kernels::resize(x, oh, ow, is_nearest, align, sh, sw);
    });
}

// Leaves the tensor in value and returns an empty kernel. build stores the value in a slot and
// adds no node, so that kernel is not called.
R<Kernel> constant_of(NodeCtx& c, Value& value) {
    TRY(expect_inputs(c, 0, 0));
    const onnx::TensorProto* t = TRY(c.attrs.t("value"));
    if (!t) return vexo::err(Fail("Constant needs a tensor value"));
    value = TRY(decode_tensor(*t));
    return Kernel{};
}

using Builder = R<Kernel> (*)(NodeCtx&);

// Filled on the first call and shared afterwards. Constant is missing because build handles it
// itself. Operators that share a builder are told apart there by op_type, so a new name for unary
// or binary needs a case in that function as well.
const std::unordered_map<std::string, Builder>& builders() {
    static const std::unordered_map<std::string, Builder> table{
        {"Add", binary},         {"Sub", binary},
        {"Mul", binary},         {"Div", binary},
        {"Pow", binary},         {"Relu", unary},
        {"Sigmoid", unary},      {"Sqrt", unary},
        {"Identity", unary},     {"GlobalAveragePool", unary},
        {"HardSigmoid", hard_sigmoid}, {"HardSwish", hard_swish},
        {"Clip", clip},          {"Conv", conv},
        {"ConvTranspose", conv_transpose},
        {"MaxPool", pool},       {"AveragePool", pool},
        {"BatchNormalization", batch_norm},
        {"Concat", concat},      {"Cast", cast},
        {"MatMul", matmul},      {"ReduceMean", reduce_mean},
        {"Reshape", reshape},    {"Shape", shape_of},
        {"Slice", slice},        {"Softmax", softmax},
        {"Squeeze", squeeze},    {"Unsqueeze", squeeze},
        {"Transpose", transpose}, {"Resize", resize},
    };
    return table;
}

// A dimension without a number, such as a symbolic batch size, becomes -1. A value without a
// declared shape gives an empty list, just as a scalar does.
std::vector<int64_t> declared_shape(const onnx::ValueInfoProto& v) {
    std::vector<int64_t> dims;
    for (const auto& d : v.type().tensor_type().shape().dim()) dims.push_back(d.has_dim_value() ? d.dim_value() : -1);
    return dims;
}

// Highest rank that build accepts for the declared shape of the output.
constexpr size_t kMaxRank = 8;

// Constants by name (initializers and one-output Constant nodes), each decoded at most once.
class Constants {
public:
    Constants(const onnx::GraphProto& g, const std::vector<onnx::NodeProto>& nodes) {
        // The table points into the initializers of the graph and the attributes of the nodes, so
        // their tensors must outlive it and keep their data.
        for (const auto& init : g.initializer()) protos_[init.name()] = &init;
        for (const auto& n : nodes)
            if (n.op_type() == "Constant" && n.attribute_size() == 1 && n.attribute(0).name() == "value" && n.output_size() == 1)
                protos_[n.output(0)] = &n.attribute(0).t();
    }
    // A float constant, or an undefined value.
    Value f32(const std::string& name) {
        auto d = decoded_.find(name);
        if (d != decoded_.end()) return d->second;
        auto it = protos_.find(name);
        Value v;
        if (it != protos_.end() && it->second->data_type() == onnx::TensorProto::FLOAT) {
            // A tensor that cannot be decoded leaves v undefined, which merely prevents a rewrite;
            // the error is reported when the tensor is decoded for real. The undefined result is
            // cached as well, so the attempt is not repeated.
            auto t = decode_tensor(*it->second);
            if (t.ok()) v = *t;
        }
        return decoded_[name] = v;
    }
    // A one-value float constant of rank four or less; only such a tensor is decoded.
    std::optional<float> scalar(const std::string& name) {
        auto it = protos_.find(name);
        // The rank limit fits the rank-4 output of a convolution: a constant of shape [1, 1, 1, 1,
        // 1] would raise the result to rank 5, and folding it away would lose that dimension.
        if (it == protos_.end() || it->second->data_type() != onnx::TensorProto::FLOAT || it->second->dims_size() > 4) return std::nullopt;
        for (int64_t d : it->second->dims())
            if (d != 1) return std::nullopt;
        Value v = f32(name);
        if (!v.defined() || v.numel() != 1) return std::nullopt;
        return v.scalar();
    }

private:
    std::unordered_map<std::string, const onnx::TensorProto*> protos_;
    std::unordered_map<std::string, Value> decoded_;
};

// Who reads each value: the count (a graph output counts twice, so it is never folded away) and the
// last reading node.
struct Readers {
    // A snapshot of the list it was built from: node holds indices into that list, so a pass must
    // build its own Readers after the previous one has removed nodes.
    std::unordered_map<std::string, int> count, node;
    Readers(const onnx::GraphProto& g, const std::vector<onnx::NodeProto>& nodes) {
        // A node that reads a value twice, as x * x does, counts as two readers, which protects
        // that value from being folded away.
        for (size_t i = 0; i < nodes.size(); ++i)
            for (const auto& in : nodes[i].input()) ++count[in], node[in] = static_cast<int>(i);
        for (const auto& o : g.output()) count[o.name()] += 2;
    }
    // The single reader of `value`, when there is exactly one and it is a plain one-output node.
    int only(const std::string& value, const std::vector<onnx::NodeProto>& nodes) const {
        auto c = count.find(value);
        if (c == count.end() || c->second != 1) return -1;
        const auto& n = nodes[static_cast<size_t>(node.at(value))];
        // An operator of another domain may share its name with a standard one, so it is not
        // matched.
        return n.output_size() == 1 && (n.domain().empty() || n.domain() == "ai.onnx") ? node.at(value) : -1;
    }
};

// A scalar operand of a binary Add or Mul reading `value`.
std::optional<float> scalar_operand(Constants& k, const onnx::NodeProto& n, const std::string& value) {
    // Attributes on these nodes belong to the old broadcasting forms and rule the step out. The
    // two inputs must also differ: x + x has no scalar operand.
    if (n.input_size() != 2 || n.attribute_size() != 0) return std::nullopt;
    if (n.input(0) == value && n.input(1) != value) return k.scalar(n.input(1));
    if (n.input(1) == value && n.input(0) != value) return k.scalar(n.input(0));
    return std::nullopt;
}

// Moves the remaining nodes out in their old order, which is the order of execution. Indices into
// the old list no longer apply to the result.
std::vector<onnx::NodeProto> without(std::vector<onnx::NodeProto> nodes, const std::vector<bool>& removed) {
    std::vector<onnx::NodeProto> out;
    out.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        if (!removed[i]) out.push_back(std::move(nodes[i]));
    return out;
}

// Exporters spell hard-swish as x · clip(x + 3, 0, 6) / 6: four passes over the activation and three
// temporaries. The pattern is replaced by one HardSwish node where its intermediates have no other
// reader; values and semantics are unchanged.
std::vector<onnx::NodeProto> fuse_hard_swish(const onnx::GraphProto& g, std::vector<onnx::NodeProto> nodes, int opset, Constants& k) {
    Readers readers(g, nodes);
    std::unordered_map<std::string, int> producer;
    for (size_t i = 0; i < nodes.size(); ++i)
        for (const auto& o : nodes[i].output()) producer[o] = static_cast<int>(i);
    // Finds the node that produces value, provided it has the wanted operator and value has a
    // single reader. With a second reader the intermediate would still be needed, so null is
    // returned and the pattern does not match.
    auto node_of = [&](const std::string& value, const char* op) -> const onnx::NodeProto* {
        auto it = producer.find(value);
        if (it == producer.end() || readers.count[value] != 1) return nullptr;
        const auto& n = nodes[static_cast<size_t>(it->second)];
        return n.op_type() == op && n.output_size() == 1 ? &n : nullptr;
    };
    // An empty optional compares unequal to a float, so operands that are computed or not scalar
    // do not match.
    auto scalar = [&](const std::string& v, float want) { return k.scalar(v) == want; };
    auto clip_0_6 = [&](const onnx::NodeProto& c) {
        if (opset < 11) {
            // Starting from -1 makes a missing bound fail the test below, since 0 and 6 must both
            // be stated.
            float lo = -1, hi = -1;
            for (const auto& a : c.attribute()) {
                if (a.name() == "min") lo = a.f();
                else if (a.name() == "max") hi = a.f();
                else return false;
            }
            return c.input_size() == 1 && lo == 0 && hi == 6;
        }
        return c.attribute_size() == 0 && c.input_size() == 3 && scalar(c.input(1), 0) && scalar(c.input(2), 6);
    };
    std::vector<bool> removed(nodes.size(), false);
    for (size_t i = 0; i < nodes.size(); ++i) {
        onnx::NodeProto& div = nodes[i];
        if (div.op_type() != "Div" || div.input_size() != 2 || div.attribute_size() || !scalar(div.input(1), 6)) continue;
        const onnx::NodeProto* mul = node_of(div.input(0), "Mul");
        if (!mul || mul->input_size() != 2 || mul->attribute_size()) continue;
        // Mul may have its operands in either order, so x is looked for on both sides.
        for (int side = 0; side < 2; ++side) {
            const std::string& x = mul->input(side);
            const onnx::NodeProto* clip = node_of(mul->input(1 - side), "Clip");
            if (!clip || !clip_0_6(*clip)) continue;
            const onnx::NodeProto* add = node_of(clip->input(0), "Add");
            if (!add || add->input_size() != 2 || add->attribute_size()) continue;
            // The value that 3 is added to must be the same x that is multiplied; with two
            // different values the product would not be hard-swish.
            bool shifted = (add->input(0) == x && scalar(add->input(1), 3)) || (add->input(1) == x && scalar(add->input(0), 3));
            if (!shifted) continue;
            onnx::NodeProto fused;
            fused.set_op_type("HardSwish");
            fused.set_name(div.name());
            fused.add_input(x);
            fused.add_output(div.output(0));
            // Marks the Mul, Clip and Add for removal. This has to precede the assignment below,
            // which overwrites div and with it the input name used here.
            for (const std::string* v : {&div.input(0), &clip->output(0), &add->output(0)})
                removed[static_cast<size_t>(producer[*v])] = true;
            // The fused node takes the position of the Div, the last of the four, so x is already
            // computed when it runs.
            div = std::move(fused);
            break;
        }
    }
    return without(std::move(nodes), removed);
}

struct FoldedWeights {
    std::vector<int64_t> shape;
    std::vector<float> weight, bias;
};

// Folds batch normalisation and scalar Mul/Add that follow a convolution into its weights and bias,
// where the intermediate values have no other reader. Each folded step saves a pass over the
// activation; results match the unfolded graph within float rounding. The folded weights are given
// per (remaining) node.
std::vector<onnx::NodeProto> fold_weights(const onnx::GraphProto& g, std::vector<onnx::NodeProto> nodes, Constants& k,
                                          std::unordered_map<size_t, FoldedWeights>& folded) {
    Readers readers(g, nodes);
    std::vector<bool> removed(nodes.size(), false);
    std::unordered_map<size_t, FoldedWeights> by_index;
    for (size_t i = 0; i < nodes.size(); ++i) {
        onnx::NodeProto& conv = nodes[i];
        if (conv.op_type() != "Conv" || conv.output_size() != 1 || conv.input_size() < 2 || removed[i]) continue;
        FoldedWeights f;
        int64_t filters = 0;
        size_t per_filter = 0;
        std::string out = conv.output(0);
        // Weights are decoded only once something can be folded into them.
        auto start = [&]() -> bool {
            // Filled weights mean that an earlier step has already done this work.
            if (!f.weight.empty()) return true;
            Value wv = k.f32(conv.input(1));
            if (!wv.defined() || wv.rank() != 4 || wv.dim(0) == 0) return false;
            filters = wv.dim(0);
            f.shape = wv.shape();
            // A private copy, so another convolution that shares the initializer keeps its weights
            // unscaled.
            f.weight = f32_values(wv);
            // A convolution without a bias starts from zeros, so that an Add or a normalisation
            // has something to write into.
            f.bias.assign(static_cast<size_t>(filters), 0.0f);
            if (conv.input_size() > 2 && !conv.input(2).empty()) {
                Value bv = k.f32(conv.input(2));
                // A failure here leaves f partly filled, but the caller breaks out before changed
                // is set, and f is then dropped.
                if (!bv.defined() || bv.numel() != filters) return false;
                f.bias = f32_values(bv);
            }
            // Weights are stored filter by filter: [32, 1, 3, 3] holds 288 values, 9 per filter.
            // The division is sound because zero filters were refused above.
            per_filter = f.weight.size() / static_cast<size_t>(filters);
            return true;
        };
        bool changed = false;
        // Follows the chain of single readers, so a Mul, a BatchNormalization and an Add in a row
        // are absorbed one by one in execution order. The chain ends at a value with another
        // reader, at a graph output or at a step that cannot be folded.
        for (int n; (n = readers.only(out, nodes)) >= 0;) {
            const auto& next = nodes[static_cast<size_t>(n)];
            if (next.op_type() == "Mul" || next.op_type() == "Add") {
                auto s = scalar_operand(k, next, out);
                if (!s || !start()) break;
                if (next.op_type() == "Mul") {
                    // s * (Wx + b) scales weights and bias alike, whereas an added scalar changes
                    // the bias alone.
                    for (float& v : f.weight) v *= *s;
                    for (float& v : f.bias) v *= *s;
                } else {
                    for (float& v : f.bias) v += *s;
                }
            } else if (next.op_type() == "BatchNormalization" && next.input_size() == 5 && next.input(0) == out) {
                float eps = 1e-5f;
                bool plain = true;
                // momentum has no effect on inference and is passed over. An attribute unknown
                // here leaves the node unfolded, for batch_norm to judge.
                for (const auto& a : next.attribute()) {
                    if (a.name() == "epsilon") eps = a.f();
                    else if (a.name() == "spatial") plain = plain && a.i() == 1;
                    else if (a.name() != "momentum") plain = false;
                }
                if (!plain || !start()) break;
                Value gamma = k.f32(next.input(1)), beta = k.f32(next.input(2)), mean = k.f32(next.input(3)), var = k.f32(next.input(4));
                for (const auto& t : {gamma, beta, mean, var}) plain = plain && t.defined() && t.numel() == filters;
                if (!plain) break;
                std::vector<float> gs = f32_values(gamma), bs = f32_values(beta), ms = f32_values(mean), vs = f32_values(var);
                for (size_t c = 0; c < static_cast<size_t>(filters); ++c) {
                    // Normalising Wx + b gives scale * Wx + (b − mean) * scale + beta, so the
                    // weights take the scale and the bias takes the rest. For b = 1, mean = 3,
                    // beta = 0.5 and scale = 2, the new bias is (1 − 3) * 2 + 0.5 = −3.5.
                    float scale = gs[c] / std::sqrt(vs[c] + eps);
                    for (size_t j = 0; j < per_filter; ++j) f.weight[c * per_filter + j] *= scale;
                    f.bias[c] = (f.bias[c] - ms[c]) * scale + bs[c];
                }
            } else {
                break;
            }
            removed[static_cast<size_t>(n)] = true;
            // The next turn looks for the reader of this value, so the chain grows by one step at
            // a time.
            out = nodes[static_cast<size_t>(n)].output(0);
            changed = true;
        }
        if (!changed) continue;
        // The convolution now produces the name that the last absorbed step produced, so later
        // readers and graph outputs find their value unchanged.
        conv.set_output(0, out);
        by_index[i] = std::move(f);
    }
    // Renumbered for the nodes that remain.
    for (size_t i = 0, kept = 0; i < nodes.size(); ++i) {
        // Removal shifts the indices: when node 1 of nodes 0 to 2 goes, the weights recorded for
        // node 2 are handed on under 1. attach_epilogues looks them up by that number.
        if (removed[i]) continue;
        auto it = by_index.find(i);
        if (it != by_index.end()) folded[kept] = std::move(it->second);
        ++kept;
    }
    return without(std::move(nodes), removed);
}

// Then one activation and a scalar affine step after a convolution become its epilogue, where the
// intermediate values have no other reader: they run inside the convolution, on its fresh output.
std::vector<PlannedNode> attach_epilogues(const onnx::GraphProto& g, std::vector<onnx::NodeProto> nodes, Constants& k,
                                          std::unordered_map<size_t, FoldedWeights> folded) {
    Readers readers(g, nodes);
    std::vector<bool> removed(nodes.size(), false);
    std::vector<PlannedNode> planned(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        onnx::NodeProto& conv = nodes[i];
        if (conv.op_type() != "Conv" || conv.output_size() != 1 || removed[i]) continue;
        std::string out = conv.output(0);
        dnn::Epilogue e;
        // At most one activation is absorbed, and it has to come before the scalar steps; a second
        // activation stays a node of its own.
        if (int n = readers.only(out, nodes); n >= 0) {
            const auto& next = nodes[static_cast<size_t>(n)];
            bool plain = next.input_size() == 1;
            if (next.op_type() == "Relu" && plain && next.attribute_size() == 0) {
                e.act = dnn::Epilogue::Act::Relu;
            } else if (next.op_type() == "HardSwish" && plain && next.attribute_size() == 0) {
                e.act = dnn::Epilogue::Act::HardSwish;
            } else if (next.op_type() == "HardSigmoid" && plain) {
                e.act = dnn::Epilogue::Act::HardSigmoid;
                // An attribute other than alpha and beta cancels the match, and the node stays in
                // the graph for hard_sigmoid to judge.
                for (const auto& a : next.attribute()) {
                    if (a.name() == "alpha") e.alpha = a.f();
                    else if (a.name() == "beta") e.beta = a.f();
                    else e.act = dnn::Epilogue::Act::None;
                }
            }
            if (e.act != dnn::Epilogue::Act::None) {
                removed[static_cast<size_t>(n)] = true;
                out = next.output(0);
            }
        }
        for (int n; (n = readers.only(out, nodes)) >= 0;) {
            const auto& next = nodes[static_cast<size_t>(n)];
            if (next.op_type() != "Mul" && next.op_type() != "Add") break;
            auto s = scalar_operand(k, next, out);
            if (!s) break;
            if (next.op_type() == "Mul") {
                // The steps are composed into activation * scale + shift, so a Mul has to scale
                // the shift as well. From scale 1 and shift 0, Mul 2, Add 3 and Mul 4 give 4 * (2a
                // + 3) = 8a + 12.
                e.scale *= *s;
                e.shift *= *s;
            } else {
                e.shift += *s;
            }
            removed[static_cast<size_t>(n)] = true;
            out = next.output(0);
        }
        // When nothing was absorbed, out is still the output name of the convolution and this
        // changes nothing.
        conv.set_output(0, out);
        planned[i].epilogue = e;
    }
    std::vector<PlannedNode> result;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (removed[i]) continue;
        auto f = folded.find(i);
        if (f != folded.end()) {
            planned[i].folded = true;
            planned[i].weight_shape = std::move(f->second.shape);
            planned[i].weight = std::move(f->second.weight);
            planned[i].bias = std::move(f->second.bias);
        }
        planned[i].proto = std::move(nodes[i]);
        result.push_back(std::move(planned[i]));
    }
    return result;
}

// A model without an entry for the standard domain yields 0, which build refuses because it
// accepts opsets 7 to 18.
int opset_of(const onnx::ModelProto& model) {
    int opset = 0;
    for (const auto& o : model.opset_import())
        if (o.domain().empty() || o.domain() == "ai.onnx") opset = static_cast<int>(o.version());
    return opset;
}

std::vector<onnx::NodeProto> take_nodes(onnx::GraphProto& g) {
    std::vector<onnx::NodeProto> nodes(static_cast<size_t>(g.node_size()));
    // Swapping moves the contents out without copying attributes, which may hold whole tensors.
    // The graph is left without nodes, so the passes take the node list as a separate argument.
    for (int i = 0; i < g.node_size(); ++i) nodes[static_cast<size_t>(i)].Swap(g.mutable_node(i));
    g.clear_node();
    return nodes;
}

R<std::unique_ptr<Plan>> build(onnx::ModelProto& model) {
    int opset = opset_of(model);
    if (opset < 7 || opset > 18) return vexo::err(fmt::format("opset {}", opset));
    auto& g = *model.mutable_graph();
    std::vector<onnx::NodeProto> nodes = take_nodes(g);
    Constants constants(g, nodes);
    std::unordered_map<size_t, FoldedWeights> folded;
    // The order matters. Fusing first creates the HardSwish nodes that attach_epilogues can
    // absorb. Folding comes next because a normalisation between a convolution and its activation
    // would otherwise keep the activation from being the direct reader.
    nodes = fuse_hard_swish(g, std::move(nodes), opset, constants);
    nodes = fold_weights(g, std::move(nodes), constants, folded);
    const std::vector<PlannedNode> graph_nodes = attach_epilogues(g, std::move(nodes), constants, std::move(folded));

    auto plan = std::make_unique<Plan>();
    std::unordered_map<std::string, int> slots;
    auto new_slot = [&](const std::string& name) -> R<int> {
        if (name.empty()) return -1;
        if (slots.count(name)) return vexo::err(fmt::format("value {} defined twice", name));
        // A slot is an index into plan->constants. Values computed at run time get an undefined
        // entry there, so the same index serves the value table of run_plan, which starts as a
        // copy of this vector.
        int id = static_cast<int>(plan->constants.size());
        plan->constants.emplace_back();
        slots[name] = id;
        return id;
    };

    for (auto& init : *g.mutable_initializer()) {
        int id = TRY(new_slot(init.name()));
        if (id < 0) return vexo::err(Fail("unnamed initializer"));
        plan->constants[static_cast<size_t>(id)] = TRY(take_tensor(init));
    }
    // The session's first input and output are the ones whose names sort lowest.
    const onnx::ValueInfoProto* input = nullptr;
    for (const auto& in : g.input()) {
        if (slots.count(in.name())) continue;  // an initializer listed as input
        if (in.type().tensor_type().elem_type() != onnx::TensorProto::FLOAT)
            return vexo::err(fmt::format("input {} is not f32", in.name()));
        if (!input || in.name() < input->name()) input = &in;
    }
    if (!input) return vexo::err(Fail("no input"));
    // Inputs backed by initializers have slots by now. Another input without one is a real second
    // input, for which run_plan has no parameter.
    for (const auto& in : g.input())
        if (!slots.count(in.name()) && &in != input) return vexo::err(Fail("more than one input"));
    plan->input_slot = TRY(new_slot(input->name()));
    plan->input_shape = declared_shape(*input);

    std::vector<int> last_reader;
    for (const PlannedNode& planned : graph_nodes) {
        const onnx::NodeProto& node = planned.proto;
        if (!node.domain().empty() && node.domain() != "ai.onnx")
            return vexo::err(fmt::format("operator domain {}", node.domain()));
        auto it = builders().find(node.op_type());
        bool is_constant = node.op_type() == "Constant";
        if (!is_constant && it == builders().end()) return vexo::err(fmt::format("unsupported operator {}", node.op_type()));

        Attrs attrs(node);
        NodeCtx ctx{node, opset, attrs, {}, &planned};
        Node out;
        out.op = node.op_type();
        for (const auto& name : node.input()) {
            // The -1 and the undefined Value hold the place of an omitted input, so builders and
            // kernels can index by the ONNX input number.
            if (name.empty()) {
                out.inputs.push_back(-1);
                ctx.constant_inputs.emplace_back();
                continue;
            }
            auto s = slots.find(name);
            // ONNX lists nodes after the producers of their inputs, so a name without a slot is
            // either unknown or defined too late.
            if (s == slots.end()) return vexo::err(fmt::format("node {} reads undefined value {}", node.name(), name));
            out.inputs.push_back(s->second);
            ctx.constant_inputs.push_back(plan->constants[static_cast<size_t>(s->second)]);
        }
        if (node.output_size() < 1) return vexo::err(fmt::format("node {} has no output", node.name()));

        Value constant;
        Kernel kernel;
        // Builders create values and layers, and an exception from there becomes an error that
        // names the operator.
        try {
            kernel = is_constant ? TRY(constant_of(ctx, constant)) : TRY(it->second(ctx));
        } catch (const std::exception& e) {
            return vexo::err(fmt::format("{}: {}", node.op_type(), e.what()));
        }
        TRY(attrs.check_all_read().map_error([&](std::string e) { return node.op_type() + ": " + e; }));
        if (node.output_size() != 1) return vexo::err(fmt::format("{} with {} outputs", node.op_type(), node.output_size()));
        int slot = TRY(new_slot(node.output(0)));
        out.outputs.push_back(slot);
        // The value is stored at once, so later nodes see it among their constant inputs, and no
        // work is left for run time.
        if (is_constant) {
            if (slot >= 0) plan->constants[static_cast<size_t>(slot)] = constant;
            continue;
        }
        out.kernel = std::move(kernel);
        // Slots have been added since the previous turn; their entries start at -1, meaning not
        // read so far.
        last_reader.resize(plan->constants.size(), -1);
        // plan->nodes.size() is the index this node is about to get. Later nodes overwrite earlier
        // ones, so the last reader remains.
        for (int s : out.inputs)
            if (s >= 0) last_reader[static_cast<size_t>(s)] = static_cast<int>(plan->nodes.size());
        plan->nodes.push_back(std::move(out));
    }

    // As with the input, the lowest name is chosen; further outputs are not returned by run_plan.
    const onnx::ValueInfoProto* output = nullptr;
    for (const auto& o : g.output())
        if (!output || o.name() < output->name()) output = &o;
    if (!output) return vexo::err(Fail("no output"));
    auto os = slots.find(output->name());
    if (os == slots.end()) return vexo::err(fmt::format("output {} is never computed", output->name()));
    plan->output_slot = os->second;
    plan->output_shape = declared_shape(*output);
    if (plan->output_shape.size() > kMaxRank) return vexo::err(fmt::format("output rank {}", plan->output_shape.size()));

    last_reader.resize(plan->constants.size(), -1);
    for (size_t s = 0; s < last_reader.size(); ++s) {
        // A slot is released at its last reader unless it is a constant, which the plan needs
        // again on the next run, or the output, which run_plan reads after the last node. Slots
        // that no node reads keep -1 and are not listed.
        int reader = last_reader[s];
        bool constant = plan->constants[s].defined();
        if (reader >= 0 && !constant && static_cast<int>(s) != plan->output_slot)
            plan->nodes[static_cast<size_t>(reader)].release.push_back(static_cast<int>(s));
    }
    return plan;
}

}  // namespace

namespace {

// A constant's data as raw bytes, the form that is read back with one copy.
R<vexo::Unit> to_raw(onnx::TensorProto& t) {
    if (t.has_raw_data()) return vexo::Unit{};
    // Decoding comes first, since the typed fields cleared below are its source. Clearing them
    // leaves the data in one place, and take_tensor can then adopt the raw bytes without a copy.
    Value v = TRY(decode_tensor(t));
    std::string raw(static_cast<const char*>(v.raw()), static_cast<size_t>(v.numel()) * dtype_size(v.type()));
    t.clear_float_data();
    t.clear_double_data();
    t.clear_int32_data();
    t.clear_int64_data();
    t.set_raw_data(std::move(raw));
    return vexo::Unit{};
}

// values must hold as many entries as the dimensions multiply to; this is not tested here, but
// decode_tensor compares the two when it reads the tensor.
onnx::TensorProto raw_f32(const std::string& name, const std::vector<int64_t>& dims, const std::vector<float>& values) {
    onnx::TensorProto t;
    t.set_name(name);
    t.set_data_type(onnx::TensorProto::FLOAT);
    for (int64_t d : dims) t.add_dims(d);
    t.set_raw_data(std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
    return t;
}

}  // namespace

// Applies the rewrites that a plain ONNX model can express. Epilogues are not written out, as they
// have no node form; build attaches them when the result is loaded.
R<std::string> fold_model(const uint8_t* bytes, size_t size) {
    onnx::ModelProto model;
    // ParseFromArray takes its length as an int, so a larger buffer is refused before the cast
    // could change its size.
    if (size > static_cast<size_t>(std::numeric_limits<int>::max()) || !model.ParseFromArray(bytes, static_cast<int>(size)))
        return vexo::err(Fail("Failed to create interpreter from buffer"));
    auto& g = *model.mutable_graph();
    std::vector<onnx::NodeProto> nodes = take_nodes(g);
    std::unordered_map<size_t, FoldedWeights> folded;
    std::vector<onnx::TensorProto> added;
    {
        // Kept in its own block because the table points into the initializers and nodes, which
        // are changed further down.
        Constants constants(g, nodes);
        nodes = fuse_hard_swish(g, std::move(nodes), opset_of(model), constants);
        nodes = fold_weights(g, std::move(nodes), constants, folded);
    }
    std::set<std::string> read;
    // Graph outputs count as read, so a constant that is itself an output keeps its initializer.
    for (const auto& o : g.output()) read.insert(o.name());
    for (size_t i = 0; i < nodes.size(); ++i) {
        onnx::NodeProto& n = nodes[i];
        if (n.op_type() == "Constant" && n.attribute_size() == 1 && n.attribute(0).name() == "value" && n.output_size() == 1) {
            // The constant becomes an initializer under the output name of the node, so its
            // readers need no change.
            onnx::TensorProto t = n.attribute(0).t();
            t.set_name(n.output(0));
            added.push_back(std::move(t));
            continue;
        }
        auto f = folded.find(i);
        if (f != folded.end()) {
            // The names derive from the output of the convolution, which a graph defines once, so
            // two convolutions do not collide.
            std::string w = n.output(0) + "/folded_weight", b = n.output(0) + "/folded_bias";
            added.push_back(raw_f32(w, f->second.shape, f->second.weight));
            added.push_back(raw_f32(b, {static_cast<int64_t>(f->second.bias.size())}, f->second.bias));
            n.set_input(1, w);
            // A convolution without a bias input gains one, since folding may have produced a
            // bias.
            if (n.input_size() > 2) n.set_input(2, b);
            else n.add_input(b);
        }
        // Collected after the inputs were replaced, so an old weight counts as read just where
        // another node still uses it.
        for (const auto& in : n.input()) read.insert(in);
        g.add_node()->Swap(&n);
    }
    // Initializers nobody reads any more (the folded steps' parameters, the unfolded weights) go.
    std::set<std::string> dropped;
    auto* inits = g.mutable_initializer();
    for (auto& t : added) *inits->Add() = std::move(t);
    // Runs from the back, because deleting entry i shifts the entries behind it, and those have
    // been handled.
    for (int i = inits->size(); i-- > 0;) {
        if (read.count(inits->Get(i).name())) continue;
        dropped.insert(inits->Get(i).name());
        inits->DeleteSubrange(i, 1);
    }
    // Comes after the deletion, so unread tensors are not converted. A tensor that cannot be
    // decoded fails the whole call.
    for (auto& t : *inits) TRY(to_raw(t));
    auto* inputs = g.mutable_input();
    // An initializer may also be listed as a graph input. Left here without its initializer, it
    // would look to build like a second real input.
    for (int i = inputs->size(); i-- > 0;)
        if (dropped.count(inputs->Get(i).name())) inputs->DeleteSubrange(i, 1);
    return model.SerializeAsString();
}

// The parsed model is local, so build is free to empty it: nodes and raw weight bytes are moved
// out. The plan owns its values and does not need bytes after the return.
R<std::unique_ptr<Plan>> build_plan(const uint8_t* bytes, size_t size) {
    onnx::ModelProto model;
    if (size > static_cast<size_t>(std::numeric_limits<int>::max()) || !model.ParseFromArray(bytes, static_cast<int>(size)))
        return vexo::err(Fail("Failed to create interpreter from buffer"));
    try {
        return build(model).map_error([](std::string why) { return "Failed to create default session: " + why; });
    } catch (const std::exception& e) {
        return vexo::err("Failed to create default session: " + std::string(e.what()));
    }
}

R<Value> run_plan(const Plan& plan, const Value& input) {
    try {
        // A run works on its own table of slots, so the plan itself stays const and the
        // intermediate values end with the call.
        std::vector<Value> values = plan.constants;
        values[static_cast<size_t>(plan.input_slot)] = input;
        std::vector<Value> args;
        for (const Node& node : plan.nodes) {
            args.clear();
            for (int s : node.inputs) {
                if (s >= 0 && !values[static_cast<size_t>(s)].defined()) fail("value read before it is computed");
                args.push_back(s >= 0 ? values[static_cast<size_t>(s)] : Value());
            }
            // Values read for the last time are held by the arguments alone, so that an element-wise
            // step may write over them instead of growing the heap by one more activation.
            std::vector<const void*> last_use;
            for (int s : node.release) {
                // The address is noted before the slot is cleared. args still holds the value, so
                // the buffer stays alive for the kernel.
                last_use.push_back(values[static_cast<size_t>(s)].raw());
                values[static_cast<size_t>(s)] = Value();
            }
            std::vector<Value> outs;
            try {
                // Exists for the kernel call alone: the end of the block withdraws the permission
                // before the outputs are stored.
                LastUse handed_over(std::move(last_use));
                outs = node.kernel(args);
            } catch (const std::exception& e) {
                std::string what = e.what();
                // Keeps the first line of the message. Without a newline, find returns npos and
                // substr returns the whole text.
                return vexo::err(fmt::format("{}: {}", node.op, what.substr(0, what.find('\n'))));
            }
            // Gives up the last hold on the released inputs before the next node allocates its
            // output.
            args.clear();
            for (size_t i = 0; i < node.outputs.size() && i < outs.size(); ++i)
                if (node.outputs[i] >= 0) values[static_cast<size_t>(node.outputs[i])] = std::move(outs[i]);
        }
        Value out = values[static_cast<size_t>(plan.output_slot)];
        if (!out.defined()) return vexo::err(Fail("output not computed"));
        // The caller receives f32 in standard layout whatever the last kernel produced, even when
        // the model ends in a Cast to integers.
        return out.type() == DType::F32 ? out.standard() : out.cast(DType::F32);
    } catch (const std::exception& e) {
        std::string what = e.what();
        return vexo::err(what.substr(0, what.find('\n')));
    }
}

}  // namespace quillet::graph

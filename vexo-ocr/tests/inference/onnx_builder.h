// Small ONNX graphs made in the test: one f32 input "x", constants as Constant nodes, one output.
#pragma once

#include <onnx/onnx_pb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_onnx {

// Sets the type along with the value, as ONNX readers use the type to tell which value field holds
// the attribute. The three helpers below do the same for their kinds.
inline onnx::AttributeProto attr_i(const std::string& n, int64_t v) {
    onnx::AttributeProto a;
    a.set_name(n);
    a.set_type(onnx::AttributeProto::INT);
    a.set_i(v);
    return a;
}
inline onnx::AttributeProto attr_f(const std::string& n, float v) {
    onnx::AttributeProto a;
    a.set_name(n);
    a.set_type(onnx::AttributeProto::FLOAT);
    a.set_f(v);
    return a;
}
inline onnx::AttributeProto attr_s(const std::string& n, const std::string& v) {
    onnx::AttributeProto a;
    a.set_name(n);
    a.set_type(onnx::AttributeProto::STRING);
    a.set_s(v);
    return a;
}
inline onnx::AttributeProto attr_ints(const std::string& n, std::vector<int64_t> v) {
    onnx::AttributeProto a;
    a.set_name(n);
    a.set_type(onnx::AttributeProto::INTS);
    for (auto x : v) a.add_ints(x);
    return a;
}

// Builds the graph through chained calls. Nodes are stored in call order, and ONNX wants each
// value produced before it is used, so a constant must be added ahead of the nodes that read it.
class Model {
public:
    // With the default rank the loop adds nothing and the input has no shape at all, which means
    // an unknown rank. Rank 0 has the same effect, not that of a scalar. The operator set's domain
    // stays unset, which stands for the standard ONNX operators.
    explicit Model(int opset, int rank = -1) {
        m_.set_ir_version(7);
        auto* o = m_.add_opset_import();
        o->set_version(opset);
        auto* in = m_.mutable_graph()->add_input();
        in->set_name("x");
        auto* t = in->mutable_type()->mutable_tensor_type();
        t->set_elem_type(onnx::TensorProto::FLOAT);
        for (int i = 0; i < rank; ++i) t->mutable_shape()->add_dim()->set_dim_param("d");
    }
    Model& node(const std::string& op, std::vector<std::string> ins, std::string out,
                std::vector<onnx::AttributeProto> attrs = {}) {
        auto* n = m_.mutable_graph()->add_node();
        n->set_op_type(op);
        // The new node is already counted, so numbering starts at 1, as in "Constant1", and names
        // stay distinct within a graph.
        n->set_name(op + std::to_string(m_.graph().node_size()));
        for (auto& i : ins) n->add_input(i);
        n->add_output(out);
        for (auto& a : attrs) *n->add_attribute() = a;
        return *this;
    }
    // Values of any type other than float are stored as int64. The number of values should equal
    // the product of the dimensions, with empty dimensions for a scalar; nothing here checks it.
    template <class T>
    Model& constant(const std::string& name, std::vector<int64_t> dims, std::vector<T> values) {
        onnx::TensorProto t;
        for (auto d : dims) t.add_dims(d);
        if constexpr (std::is_same_v<T, float>) {
            t.set_data_type(onnx::TensorProto::FLOAT);
            for (auto v : values) t.add_float_data(v);
        } else {
            t.set_data_type(onnx::TensorProto::INT64);
            for (auto v : values) t.add_int64_data(v);
        }
        onnx::AttributeProto a;
        a.set_name("value");
        a.set_type(onnx::AttributeProto::TENSOR);
        *a.mutable_t() = t;
        return node("Constant", {}, name, {a});
    }
    // The name must be one that a node yields. The element type is declared as float whatever that
    // node computes, and the rank works as in the constructor.
    Model& output(const std::string& name, int rank = -1) {
        auto* o = m_.mutable_graph()->add_output();
        o->set_name(name);
        auto* t = o->mutable_type()->mutable_tensor_type();
        t->set_elem_type(onnx::TensorProto::FLOAT);
        for (int i = 0; i < rank; ++i) t->mutable_shape()->add_dim()->set_dim_param("d");
        return *this;
    }
    // Gives direct access for changes the builder has no call for; they must be made before
    // bytes() to have an effect on its result.
    onnx::ModelProto& proto() { return m_; }
    // Copies by iterators, so zero bytes inside the serialised model are kept.
    std::vector<uint8_t> bytes() const {
        std::string s = m_.SerializeAsString();
        return std::vector<uint8_t>(s.begin(), s.end());
    }

private:
    onnx::ModelProto m_;
};

}  // namespace test_onnx

// The executor's use of oneDNN: convolutions (dense, grouped, depthwise, transposed) with their
// element-wise epilogues as fused post-ops, matrix products, and the threading of one run.
//
// Threads: oneDNN runs on the process's OpenMP pool. A run started outside a parallel region uses
// `threads` of it; a run started inside one (lines recognised in parallel) runs on its own thread.
#pragma once

#include "vexo-ocr/engine/tensor.h"

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quillet::dnn {

// Element-wise work on a convolution's fresh output, in this order: an activation, then
// y · scale + shift.
struct Epilogue {
    enum class Act { None, Relu, HardSwish, HardSigmoid } act = Act::None;
    float alpha = 0.2f, beta = 0.5f;  // HardSigmoid
    float scale = 1.0f, shift = 0.0f;
    bool empty() const { return act == Act::None && scale == 1.0f && shift == 0.0f; }
};

struct ConvShape {
    int64_t out_channels = 0, in_channels = 0;  // of the whole layer (not per group)
    int64_t group = 1;
    std::array<int64_t, 2> kernel{1, 1}, strides{1, 1}, dilations{1, 1}, pad_begin{0, 0}, pad_end{0, 0};
    std::array<int64_t, 2> output_padding{0, 0};  // transposed only
    bool transposed = false;
};

// Raised by forget_prepared(): every cache of prepared primitives empties itself at its next use.
uint64_t prepared_generation();

// Prepared primitives by input size, the least recently used dropped past `capacity`: every image of a
// batch brings sizes of its own, and each primitive holds its generated code. Emptied when the
// generation changes. Not locked.
template <class Key, class Value>
class SizeCache {
public:
    explicit SizeCache(size_t capacity) : capacity_(capacity) {}

    std::shared_ptr<const Value> find(const Key& key) {
        if (const uint64_t now = prepared_generation(); now != generation_) {
            index_.clear();
            order_.clear();
            generation_ = now;
        }
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }
    // The entry kept for `key`: the one already there when another thread made it first.
    std::shared_ptr<const Value> insert(const Key& key, std::shared_ptr<const Value> value) {
        if (auto found = find(key)) return found;
        order_.emplace_front(key, std::move(value));
        index_.emplace(key, order_.begin());
        while (order_.size() > capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        return order_.front().second;
    }
    template <class F>
    void for_each(F&& f) const {
        for (const auto& [key, value] : order_) f(*value);
    }
    size_t size() const { return order_.size(); }

private:
    size_t capacity_;
    uint64_t generation_ = 0;
    std::list<std::pair<Key, std::shared_ptr<const Value>>> order_;  // most recent first
    std::map<Key, typename decltype(order_)::iterator> index_;
};

// Sizes a layer keeps prepared. A batch revisits few of them (a detection size per image, a width per
// group of lines), so a small number keeps a batch of any length in bounded memory at little cost.
inline constexpr size_t kPreparedSizes = 8;

// One convolution layer. Its primitive is built when first needed for an input size (and thread count)
// and kept while that size stays in use; inputs are never padded to a size seen before, which would
// change the results. Safe to run from several threads at once.
class Convolution {
public:
    // Weights in ONNX order ([O, I/g, KH, KW]; transposed: [I, O/g, KH, KW]), f32 in standard layout,
    // held (not copied) for laying out per primitive; bias one per output channel or empty.
    Convolution(ConvShape shape, graph::Value weights, std::vector<float> bias, Epilogue epilogue);
    ~Convolution();

    // The input is [N, C, H, W] in either layout; the output is channels-last.
    graph::Value run(const graph::Value& x) const;

    const ConvShape& shape() const { return shape_; }

private:
    struct Prepared;
    std::shared_ptr<const Prepared> prepared(int64_t n, int64_t h, int64_t w) const;
    std::array<int64_t, 2> output_size(int64_t h, int64_t w) const;

    ConvShape shape_;
    graph::Value weights_;
    std::vector<float> bias_;
    Epilogue epilogue_;
    mutable std::mutex mutex_;
    mutable SizeCache<std::array<int64_t, 4>, Prepared> by_size_{kPreparedSizes};  // N, H, W, threads
};

#ifdef VEXO_TEST_HOOKS
// Convolution and matrix-product primitives built since start (test builds only).
uint64_t test_primitives_built();
#endif

// Drops every prepared primitive (each layer's, the matrix products', the library's own cache) and
// the scratch memory of the threads, as each next runs. What the caches hold grows with every new
// size of input; its bytes are not told by the library, so a caller that watches its own memory
// calls this when the memory passes its budget. Primitives are built again as they are needed.
void forget_prepared();

// Row-major C[M, N] = A[M, K] · B[K, N], on a primitive built once per shape.
void gemm(const float* a, const float* b, float* c, int64_t m, int64_t n, int64_t k);

// Prepares the calling thread for a run: flushes denormals and, outside a parallel region, sizes the
// pool for `threads`.
void prepare_thread(int threads);

// Runs f(begin, end) over [0, n) in chunks on the pool when the work is large and the caller is not
// already inside a parallel region; otherwise in one call.
void parallel_chunks(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& f);

}  // namespace quillet::dnn

/*
 * Runs convolutions and matrix products through oneDNN, building a primitive for a given input
 * size and thread count on first need and reusing it from a small cache. A run looks up or builds
 * its primitive, wraps the caller's buffers as oneDNN memory without copying them, lends the
 * thread's scratch buffer, executes on the thread's own stream and waits. The caches are shared
 * between threads under a mutex, while streams and scratch memory belong to one thread. A global
 * generation counter ties them together: raising it makes caches and scratch buffers empty
 * themselves when next used. The rest sets up the OpenMP pool and splits loops over it.
 */
#include "vexo-ocr/engine/dnn.h"

#include <fmt/format.h>
#include <oneapi/dnnl/dnnl.hpp>
#include <omp.h>
#include <xmmintrin.h>
#include <pmmintrin.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <map>
#include <unordered_map>

namespace quillet::dnn {

using graph::fail;

namespace {

using tag = dnnl::memory::format_tag;
using dt = dnnl::memory::data_type;

// The library's own cache of built primitives keeps each one alive past our caches' eviction; bounded,
// it still shares a primitive between the layers of one network that have the same shape.
constexpr int kLibraryPrimitiveCache = 256;

// The one engine is made on first call, under the language's guarantee for static locals, so
// concurrent first callers get the same one. Setting the cache capacity in the same initializer
// puts it in force before any primitive is created through this engine.
const dnnl::engine& cpu() {
    static const dnnl::engine engine = [] {
        dnnl::set_primitive_cache_capacity(kLibraryPrimitiveCache);
        return dnnl::engine(dnnl::engine::kind::cpu, 0);
    }();
    return engine;
}

dnnl::stream& thread_stream() {
    thread_local dnnl::stream stream(cpu());
    return stream;
}

// Starts at 0, like the copies held by the scratch buffers and the size caches, so nothing is
// dropped until the first increase.
std::atomic<uint64_t> g_generation{0};

// Scratch memory of the primitives run on this thread; primitives keep none of their own, so one
// primitive can run on several threads at once. Made anew at its first use after forget_prepared().
void* scratch(size_t bytes) {
    thread_local std::unique_ptr<uint8_t[]> buffer;
    thread_local size_t size = 0;
    thread_local uint64_t generation = 0;
    if (const uint64_t now = g_generation.load(); now != generation) {
        buffer.reset();
        size = 0;
        generation = now;
    }
    // The buffer only grows within a generation, and growing discards its contents. A pointer from
    // an earlier call on this thread is therefore invalid after a larger request.
    if (bytes > size) {
        buffer.reset(new uint8_t[bytes]);
        size = bytes;
    }
    return buffer.get();
}

dnnl::post_ops post_ops_of(const Epilogue& e) {
    dnnl::post_ops ops;
    switch (e.act) {
    case Epilogue::Act::None: break;
    case Epilogue::Act::Relu: ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu, 0.0f, 0.0f); break;
    case Epilogue::Act::HardSwish: ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_hardswish, 0.0f, 0.0f); break;
    case Epilogue::Act::HardSigmoid:
        // Two steps give clip(alpha · x + beta, 0, 1). With alpha 0.2 and beta 0.5, x = 1 gives
        // 0.7, while x = 4 gives 1.3 and is cut to 1.
        ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_linear, e.alpha, e.beta);
        ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_clip, 0.0f, 1.0f);
        break;
    }
    // Appended last, because scale and shift apply to the activation's result; the identity is
    // left out to spare a pass over the output.
    if (e.scale != 1.0f || e.shift != 0.0f) ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_linear, e.scale, e.shift);
    return ops;
}

dnnl::primitive_attr attr_of(const Epilogue& e) {
    dnnl::primitive_attr attr;
    // In user mode the primitive descriptor reports the scratch size it needs, and each execution
    // must pass a buffer for it as DNNL_ARG_SCRATCHPAD.
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    attr.set_post_ops(post_ops_of(e));
    return attr;
}

dnnl::memory::dims dims(std::initializer_list<int64_t> v) { return dnnl::memory::dims(v); }

#ifdef VEXO_TEST_HOOKS
std::atomic<uint64_t> g_built{0};
void count_built() { ++g_built; }
#else
void count_built() {}
#endif

}  // namespace

// What one input size needs to run. The weights may be shared with other entries of the same
// layer, and the bias points into the layer's own vector, so an entry must not be run after its
// layer is gone.
struct Convolution::Prepared {
    dnnl::primitive primitive;
    dnnl::memory::desc src, dst, scratchpad;
    dnnl::memory weights, bias;
    bool has_bias = false;
};

Convolution::Convolution(ConvShape shape, graph::Value weights, std::vector<float> bias, Epilogue epilogue)
    : shape_(shape), weights_(std::move(weights)), bias_(std::move(bias)), epilogue_(epilogue) {
    if (weights_.type() != graph::DType::F32 || weights_.channels_last()) fail("convolution weights must be f32 in standard layout");
}

Convolution::~Convolution() = default;

std::array<int64_t, 2> Convolution::output_size(int64_t h, int64_t w) const {
    const ConvShape& s = shape_;
    std::array<int64_t, 2> in{h, w}, out{};
    for (size_t i = 0; i < 2; ++i) {
        // Span is the reach of a dilated kernel: 3 taps at dilation 2 cover 5. A plain input of 10
        // with pads 1 and 1 and stride 2 gives (12 - 5) / 2 + 1 = 4. Transposed, an input of 4
        // with span 3, stride 2, pads 1 and 1 and output padding 1 gives 6 - 2 + 3 + 1 = 8.
        int64_t span = (s.kernel[i] - 1) * s.dilations[i] + 1;
        if (s.transposed) {
            out[i] = (in[i] - 1) * s.strides[i] - s.pad_begin[i] - s.pad_end[i] + span + s.output_padding[i];
        } else {
            int64_t padded = in[i] + s.pad_begin[i] + s.pad_end[i];
            // Tested before the division, which truncates toward zero: padded 4, span 5 and stride
            // 2 would give -1 / 2 + 1 = 1 and pass the check for an empty output.
            if (padded < span) fail("convolution input smaller than its kernel");
            out[i] = (padded - span) / s.strides[i] + 1;
        }
        if (out[i] < 1) fail("convolution output would be empty");
    }
    return out;
}

std::shared_ptr<const Convolution::Prepared> Convolution::prepared(int64_t n, int64_t h, int64_t w) const {
    // Kernels are planned for the threads they will run on.
    std::array<int64_t, 4> key{n, h, w, omp_in_parallel() ? 1 : omp_get_max_threads()};
    {
        std::lock_guard lock(mutex_);
        if (auto found = by_size_.find(key)) return found;
    }
    // Built outside the lock: creation is the slow part and other threads may want other sizes.
    const ConvShape& s = shape_;
    auto [oh, ow] = output_size(h, w);
    int64_t g = s.group, ci = s.in_channels, co = s.out_channels;
    // Dimensions are named in N, C, H, W order whatever the layout; the nhwc tag alone says that
    // channels lie last in memory.
    dnnl::memory::desc src({n, ci, h, w}, dt::f32, tag::nhwc), dst({n, co, oh, ow}, dt::f32, tag::nhwc);
    // Grouped weights take a leading group dimension, with channels counted per group: 32 channels
    // in 32 groups with a 3x3 kernel become {32, 1, 1, 3, 3}.
    dnnl::memory::dims wdims = g == 1 ? dims({co, ci, s.kernel[0], s.kernel[1]}) : dims({g, co / g, ci / g, s.kernel[0], s.kernel[1]});
    dnnl::memory::desc any_w(wdims, dt::f32, tag::any);
    // The weights as ONNX stores them.
    dnnl::memory::desc given_w(wdims, dt::f32, g == 1 ? (s.transposed ? tag::iohw : tag::oihw) : (s.transposed ? tag::giohw : tag::goihw));
    dnnl::memory::desc b({co}, dt::f32, tag::x);
    // oneDNN counts the gaps between taps, so an undilated kernel has dilation 0 here and 1 in the
    // shape.
    dnnl::memory::dims strides{s.strides[0], s.strides[1]}, dil{s.dilations[0] - 1, s.dilations[1] - 1};
    dnnl::memory::dims pl{s.pad_begin[0], s.pad_begin[1]};
    // Output padding is expressed as a smaller trailing pad, which lengthens the output by the
    // same amount and keeps it equal to output_size(). With end pad 1 and output padding 1, the
    // trailing pad is 0.
    dnnl::memory::dims pr{s.pad_end[0] - s.output_padding[0], s.pad_end[1] - s.output_padding[1]};
    if (s.transposed && (pr[0] < 0 || pr[1] < 0)) fail("ConvTranspose output_padding larger than its pads");
    bool has_bias = !bias_.empty();
    auto p = std::make_shared<Prepared>();
    p->has_bias = has_bias;
    p->src = src;
    p->dst = dst;
    dnnl::memory::desc chosen_w;
    auto create = [&](auto kind, dnnl::algorithm algorithm) {
        using Forward = decltype(kind);
        auto d = has_bias ? typename Forward::desc(dnnl::prop_kind::forward_inference, algorithm, src, any_w, b, dst, strides, dil, pl, pr)
                          : typename Forward::desc(dnnl::prop_kind::forward_inference, algorithm, src, any_w, dst, strides, dil, pl, pr);
        typename Forward::primitive_desc pd(d, attr_of(epilogue_), cpu());
        p->primitive = Forward(pd);
        p->scratchpad = pd.scratchpad_desc();
        chosen_w = pd.weights_desc();
    };
    count_built();
    try {
        if (s.transposed) create(dnnl::deconvolution_forward(), dnnl::algorithm::deconvolution_direct);
        else create(dnnl::convolution_forward(), dnnl::algorithm::convolution_direct);
    } catch (const dnnl::error& e) {
        fail(fmt::format("convolution primitive: {}", e.what()));
    }
    // Weights are laid out once per layout the library picks (the same for every size, as a rule).
    {
        std::lock_guard lock(mutex_);
        // Copying a dnnl::memory copies a handle, so entries with equal layouts use one weight
        // buffer, which lives until the last of them is released.
        by_size_.for_each([&](const Prepared& other) {
            if (other.weights.get_desc() == chosen_w) p->weights = other.weights;
        });
    }
    if (!p->weights) {
        dnnl::memory given(given_w, cpu(), const_cast<float*>(weights_.data<float>()));
        p->weights = dnnl::memory(chosen_w, cpu());
        dnnl::stream& st = thread_stream();
        dnnl::reorder(given, p->weights).execute(st, given, p->weights);
        // The reorder must be finished before the entry is inserted, since another thread may run
        // with these weights at once.
        st.wait();
    }
    if (has_bias) p->bias = dnnl::memory(b, cpu(), const_cast<float*>(bias_.data()));
    std::lock_guard lock(mutex_);
    // If another thread inserted this size meanwhile, its entry is returned and this one is
    // dropped.
    return by_size_.insert(key, std::move(p));
}

graph::Value Convolution::run(const graph::Value& input) const {
    const ConvShape& s = shape_;
    if (input.rank() != 4 || input.type() != graph::DType::F32) fail("convolution needs a four-dimensional f32 input");
    if (input.dim(1) != s.in_channels) fail("Conv input channels do not match the weights");
    graph::Value x = input.to_channels_last();
    int64_t n = x.dim(0), h = x.dim(2), w = x.dim(3);
    auto [oh, ow] = output_size(h, w);
    graph::Value y = graph::Value::empty(graph::DType::F32, {n, s.out_channels, oh, ow}, true);
    // An empty batch still has its spatial size checked and gets a correctly shaped result, but no
    // primitive is built for it.
    if (n == 0) return y;
    dnnl::stream& st = thread_stream();
    std::unordered_map<int, dnnl::memory> args;
    // Holding the pointer keeps the primitive and its weights alive through the run, even if
    // another thread evicts the entry or raises the generation.
    std::shared_ptr<const Prepared> p = prepared(n, h, w);
    args[DNNL_ARG_SRC] = dnnl::memory(p->src, cpu(), const_cast<void*>(x.raw()));
    args[DNNL_ARG_DST] = dnnl::memory(p->dst, cpu(), y.raw());
    args[DNNL_ARG_WEIGHTS] = p->weights;
    if (p->has_bias) args[DNNL_ARG_BIAS] = p->bias;
    args[DNNL_ARG_SCRATCHPAD] = dnnl::memory(p->scratchpad, cpu(), scratch(p->scratchpad.get_size()));
    p->primitive.execute(st, args);
    // The arguments refer to x, y and the scratch buffer directly, so the work must be complete
    // before this function returns.
    st.wait();
    return y;
}

#ifdef VEXO_TEST_HOOKS
uint64_t test_primitives_built() { return g_built; }
#endif

uint64_t prepared_generation() { return g_generation.load(); }

void forget_prepared() {
    cpu();  // the library's capacity is set before it is cut
    ++g_generation;
    // Capacity 0 evicts what the library holds; restoring it lets layers share primitives again.
    // Runs in progress keep theirs through their own pointers.
    dnnl::set_primitive_cache_capacity(0);
    dnnl::set_primitive_cache_capacity(kLibraryPrimitiveCache);
}

void gemm(const float* a, const float* b, float* c, int64_t m, int64_t n, int64_t k) {
    if (m == 0 || n == 0) return;
    if (k == 0) {
        // A sum over no terms is zero, so C must be written even though A and B have no elements.
        std::memset(c, 0, static_cast<size_t>(m * n) * sizeof(float));
        return;
    }
    // One primitive per shape and thread count, shared by every node, kept while the shape is in use.
    struct Product {
        dnnl::matmul primitive;
        dnnl::memory::desc a, b, c, scratchpad;
    };
    static std::mutex mutex;
    static SizeCache<std::array<int64_t, 4>, Product> products(256);
    std::array<int64_t, 4> key{m, n, k, omp_in_parallel() ? 1 : omp_get_max_threads()};
    std::shared_ptr<const Product> p;
    {
        std::lock_guard lock(mutex);
        p = products.find(key);
    }
    if (!p) {
        // Built without the lock, so two threads may make the same product; insert() keeps the
        // first.
        auto made = std::make_shared<Product>();
        made->a = dnnl::memory::desc({m, k}, dt::f32, tag::ab);
        made->b = dnnl::memory::desc({k, n}, dt::f32, tag::ab);
        made->c = dnnl::memory::desc({m, n}, dt::f32, tag::ab);
        try {
            dnnl::matmul::primitive_desc pd(dnnl::matmul::desc(made->a, made->b, made->c), attr_of(Epilogue{}), cpu());
            made->primitive = dnnl::matmul(pd);
            made->scratchpad = pd.scratchpad_desc();
        } catch (const dnnl::error& e) {
            fail(fmt::format("matrix product primitive: {}", e.what()));
        }
        count_built();
        std::lock_guard lock(mutex);
        p = products.insert(key, std::move(made));
    }
    dnnl::stream& st = thread_stream();
    p->primitive.execute(st, {{DNNL_ARG_SRC, dnnl::memory(p->a, cpu(), const_cast<float*>(a))},
                              {DNNL_ARG_WEIGHTS, dnnl::memory(p->b, cpu(), const_cast<float*>(b))},
                              {DNNL_ARG_DST, dnnl::memory(p->c, cpu(), c)},
                              {DNNL_ARG_SCRATCHPAD, dnnl::memory(p->scratchpad, cpu(), scratch(p->scratchpad.get_size()))}});
    st.wait();
}

void prepare_thread(int threads) {
    // These modes belong to the calling thread's own control register, so they are set before any
    // early return. The first flushes tiny results, the second treats tiny inputs as zero.
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    thread_local int sized = 0;
    if (omp_in_parallel()) {
        // A run of its own on a worker: the library then also plans its kernels for one thread, as
        // it does for a run on a pool of one, so both compute alike.
        omp_set_num_threads(1);
        return;
    }
    if (threads < 1) threads = 1;
    // Remembered per calling thread, so repeated runs with the same count skip the parallel region
    // below.
    if (sized == threads) return;
    omp_set_num_threads(threads);
    // Denormal activations (the tails of sigmoids) are many times slower and change no result; the
    // pool's threads keep the setting.
#pragma omp parallel num_threads(threads)
    {
        _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
        _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    }
    sized = threads;
}

// The grain must be positive, and f must accept concurrent calls on separate ranges. The chunk
// count is n / grain rounded up, capped by the threads, so a chunk can be smaller than the grain.
void parallel_chunks(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& f) {
    if (n <= 0) return;
    int threads = omp_in_parallel() ? 1 : omp_get_max_threads();
    int64_t chunks = std::min<int64_t>(threads, (n + grain - 1) / grain);
    if (chunks <= 1) {
        f(0, n);
        return;
    }
#pragma omp parallel for num_threads(static_cast<int>(chunks)) schedule(static, 1)
    // Each chunk ends where the next begins, so the range is covered once without gaps: n = 10 and
    // grain 4 on 8 threads make 3 chunks, [0, 3), [3, 6) and [6, 10).
    for (int64_t c = 0; c < chunks; ++c) f(n * c / chunks, n * (c + 1) / chunks);
}

}  // namespace quillet::dnn

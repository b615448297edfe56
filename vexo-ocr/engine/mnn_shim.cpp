/*
 * Runs the in-house graph executor behind a C interface of opaque handles and integer codes.
 * Creation builds a plan from the model bytes and records its shapes; a run copies the input into
 * a graph value, executes the plan and returns a freshly allocated buffer that the caller hands
 * back through mnnr_free_output. Standard exceptions are caught in creation and in runs and become
 * a null handle or MNNR_FAILED. Runs share the plan, while the error text is written under the
 * handle's mutex.
 */
#include "vexo-ocr/engine/mnn_shim.h"

#include "framework/base/log.h"
#include "vexo-ocr/engine/dnn.h"
#include "vexo-ocr/engine/graph.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr const char* kLog = "vexo_ocr::mnn";
// Callers supply dimension arrays of this length, so it must change together with the dims arrays
// in the binding.
constexpr size_t kShapeSlots = 8;

// Taken around session release. A plan is built from its model's bytes alone, so sessions are created
// at the same time (a program reads its two networks at once); runs share nothing mutable either (each
// builds its own values, and the layers' caches lock themselves), so runs of any handles proceed at
// the same time.
std::mutex g_mnn_inference_mutex;

#ifdef VEXO_TEST_HOOKS
std::atomic<uint64_t> g_runs{0};
std::atomic<int> g_active{0}, g_peak{0};
#endif

}  // namespace

struct MNN_InferenceEngine {
    std::unique_ptr<quillet::graph::Plan> interpreter;
    // Set once the plan is in place; init_engine_tensors refuses an engine without it.
    bool session = false;
    std::mutex mutex;  // guards last_error
    std::string last_error;
    std::vector<int32_t> input_shape;
    std::vector<int32_t> output_shape;
    int thread_count = 4;
    int precision = 0;     // recorded; every network runs in f32 on the CPU
    int forward_type = 0;  // recorded; the CPU executes whatever was asked for
};

namespace {

// Values outside the i32 range become -1 instead of wrapping: 3000000000 would otherwise turn into
// -1294967296. Negative values within range pass unchanged.
int32_t narrow_dim(int64_t d) {
    return d < std::numeric_limits<int32_t>::min() || d > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(d);
}

// Appends to the shape vectors, so it must run once per engine. On failure the caller drops the
// whole engine, including an input shape already filled in. It writes last_error without the lock
// because no other thread has the handle yet.
bool init_engine_tensors(MNN_InferenceEngine* e) {
    if (!e->interpreter || !e->session) return false;
    if (e->interpreter->input_slot < 0) {
        e->last_error = "No input tensors found";
        return false;
    }
    for (int64_t d : e->interpreter->input_shape) e->input_shape.push_back(narrow_dim(d));
    if (e->interpreter->output_slot < 0) {
        e->last_error = "No output tensors found";
        return false;
    }
    for (int64_t d : e->interpreter->output_shape) e->output_shape.push_back(narrow_dim(d));
    return true;
}

// The count is the full rank even when fewer dimensions are written: rank 10 reports 10 and fills
// 8 slots. Callers must bound their own loop.
int write_shape(const std::vector<int32_t>& shape, int64_t* dims, size_t* count) {
    if (!dims || !count) return MNNR_INVALID_ARGUMENT;
    *count = shape.size();
    for (size_t i = 0; i < shape.size() && i < kShapeSlots; ++i) dims[i] = shape[i];
    return MNNR_OK;
}

}  // namespace

extern "C" {

MNN_InferenceEngine* mnnr_create_engine(const uint8_t* model, size_t size, const MNNR_EngineOptions* options) {
    if (!model || size == 0) return nullptr;
    try {
        // Held by unique_ptr until release, so each early return and exception below frees the
        // engine.
        auto engine = std::make_unique<MNN_InferenceEngine>();
        if (options) {
            // Zero or a negative count means the default of 4 threads.
            engine->thread_count = options->thread_count <= 0 ? 4 : options->thread_count;
            engine->precision = options->precision;
            engine->forward_type = options->forward_type;
        }
        auto plan = quillet::graph::build_plan(model, size);
        if (!plan) {
            // The record and its text are discarded; the reason is kept for the log only.
            vexo::log::debug(kLog, "model rejected: {}", plan.error());
            return nullptr;
        }
        engine->interpreter = std::move(plan).value();
        engine->session = true;
        if (!init_engine_tensors(engine.get())) {
            vexo::log::debug(kLog, "model rejected: {}", engine->last_error);
            return nullptr;
        }
        return engine.release();
    } catch (const std::exception& e) {
        vexo::log::debug(kLog, "model rejected: {}", e.what());
        return nullptr;
    }
}

// Runs do not take this lock, so it does not wait for them: the caller must make sure that no run
// on this handle is still going.
void mnnr_destroy_engine(MNN_InferenceEngine* engine) {
    if (!engine) return;
    std::lock_guard global(g_mnn_inference_mutex);
    delete engine;
}

int mnnr_get_input_shape(const MNN_InferenceEngine* engine, int64_t* dims, size_t* count) {
    if (!engine) return MNNR_INVALID_ARGUMENT;
    return write_shape(engine->input_shape, dims, count);
}

int mnnr_get_output_shape(const MNN_InferenceEngine* engine, int64_t* dims, size_t* count) {
    if (!engine) return MNNR_INVALID_ARGUMENT;
    return write_shape(engine->output_shape, dims, count);
}

// The pointer leads into the engine's own string. It holds until the next failure rewrites the
// text or the engine is destroyed, so copy it promptly.
const char* mnnr_get_last_error(const MNN_InferenceEngine* engine) {
    if (!engine) return "Engine is null";
    return engine->last_error.c_str();
}

// Pairs with the new[] in mnnr_run_inference_dynamic; null is accepted.
void mnnr_free_output(float* buffer) { delete[] buffer; }

// On success the caller owns *output. On failure *output is left untouched, though the rank,
// dimensions and count may already have been written.
int mnnr_run_inference_dynamic(MNN_InferenceEngine* engine, const float* input, const uint64_t* input_shape,
                               size_t input_rank, float** output, size_t* output_count, int64_t* output_dims,
                               size_t* output_rank) {
    if (!engine || !input || !input_shape || !output || !output_count || !output_dims || !output_rank)
        return MNNR_INVALID_ARGUMENT;
    // Locks because runs on the same handle may fail at the same time; returning the code lets
    // callers store the text and leave in one statement.
    auto failed = [engine](const char* text) {
        std::lock_guard own(engine->mutex);
        engine->last_error = text;
        return MNNR_FAILED;
    };
    try {
        std::vector<int64_t> dims;
        for (size_t i = 0; i < input_rank; ++i) {
            // Dimensions cross as i32; a larger one would wrap and size a wrong buffer.
            if (input_shape[i] > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return failed("Input dimension exceeds 2^31");
            dims.push_back(static_cast<int64_t>(input_shape[i]));
        }
#ifdef VEXO_TEST_HOOKS
        ++g_runs;
        int active = ++g_active;
        // A failed exchange reloads peak, so the loop ends either when this thread's value is
        // stored or when another thread has recorded one at least as high.
        for (int peak = g_peak; active > peak && !g_peak.compare_exchange_weak(peak, active);) {}
        // A destructor does the decrement so that early returns and exceptions are counted out
        // too.
        struct Leave {
            ~Leave() { --g_active; }
        } leave;
#endif
        quillet::graph::Value in = quillet::graph::Value::empty(quillet::graph::DType::F32, dims);
        if (in.numel() > 0) std::memcpy(in.raw(), input, static_cast<size_t>(in.numel()) * sizeof(float));
        // Small inputs (a label, one line) run faster on fewer threads than waking the whole pool
        // for every layer would allow.
        constexpr int64_t kElementsPerThread = 1 << 18;
        // One thread per 262144 input elements, at least one, capped by the engine's count. A
        // 1x3x48x320 line has 46080 elements and gets one thread; a 1x3x960x960 page has 2764800,
        // which allows 10 and is cut to 4 by default.
        int64_t useful = std::max<int64_t>(1, in.numel() / kElementsPerThread);
        quillet::dnn::prepare_thread(static_cast<int>(std::min<int64_t>(engine->thread_count, useful)));
        auto result = quillet::graph::run_plan(*engine->interpreter, in);
        if (!result) {
            // The detailed reason goes to the log; the handle keeps a fixed text.
            vexo::log::debug(kLog, "run failed: {}", result.error());
            return failed("Dynamic inference failed");
        }
        const quillet::graph::Value& out = *result;
        // Must precede the loop below, which would write past the caller's 8 slots.
        if (static_cast<size_t>(out.rank()) > kShapeSlots) return failed("Output has more than 8 dimensions");
        *output_rank = static_cast<size_t>(out.rank());
        // Starting from 1 makes a rank-0 output count as one value.
        size_t count = 1;
        for (size_t d = 0; d < out.shape().size(); ++d) {
            output_dims[d] = out.dim(d);
            count *= static_cast<size_t>(out.dim(d));
        }
        *output_count = count;
        // An empty output still gets one float, so that success yields a buffer to free. The
        // nothrow form lets a failed allocation report its own text.
        auto* buffer = new (std::nothrow) float[count == 0 ? 1 : count];
        if (!buffer) return failed("Output allocation failed");
        if (count) std::memcpy(buffer, out.data<float>(), count * sizeof(float));
        *output = buffer;
        return MNNR_OK;
    } catch (const std::exception& e) {
        // An exception must not cross the C boundary, so it becomes an ordinary failure here.
        vexo::log::debug(kLog, "run failed: {}", e.what());
        return failed("Dynamic inference failed");
    }
}

#ifdef VEXO_TEST_HOOKS
void mnnr_test_run_stats(uint64_t* runs, int* peak_concurrent) {
    *runs = g_runs;
    *peak_concurrent = g_peak;
}
#endif

}  // extern "C"

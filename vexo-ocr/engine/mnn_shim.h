// The C-callable shim under the session binding: one parsed network and its execution plan per
// handle and the last error text. Runs of one or several handles may proceed at the same time; the
// process-wide lock serialises session creation and release, the handle's own mutex its error text.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct MNN_InferenceEngine;

// Options record passed to mnnr_create_engine (field order is part of the interface).
struct MNNR_EngineOptions {
    int32_t thread_count;
    int32_t precision;     // 0 normal, 1 low, 2 high
    int32_t forward_type;  // 0 CPU, 1 Metal, 2 CUDA, 3 OpenCL, 5 NN, 6 OpenGL, 7 Vulkan
};

// Result codes of mnnr_run_inference_dynamic and the shape queries.
enum {
    MNNR_OK = 0,
    MNNR_INVALID_ARGUMENT = 1,
    MNNR_OUT_OF_MEMORY = 2,
    MNNR_FAILED = 3,
    MNNR_UNSUPPORTED = 4,
};

MNN_InferenceEngine* mnnr_create_engine(const uint8_t* model, size_t size, const MNNR_EngineOptions* options);
void mnnr_destroy_engine(MNN_InferenceEngine* engine);
int mnnr_get_input_shape(const MNN_InferenceEngine* engine, int64_t* dims, size_t* count);
int mnnr_get_output_shape(const MNN_InferenceEngine* engine, int64_t* dims, size_t* count);
const char* mnnr_get_last_error(const MNN_InferenceEngine* engine);
void mnnr_free_output(float* buffer);
int mnnr_run_inference_dynamic(MNN_InferenceEngine* engine, const float* input, const uint64_t* input_shape,
                               size_t input_rank, float** output, size_t* output_count, int64_t* output_dims,
                               size_t* output_rank);

#ifdef VEXO_TEST_HOOKS
// Runs since start and the most runs ever inside the executor at once (test builds only).
void mnnr_test_run_stats(uint64_t* runs, int* peak_concurrent);
#endif
}

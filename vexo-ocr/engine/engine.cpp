#include "vexo-ocr/engine/engine.h"

#include "vexo-ocr/engine/det.h"
#include "vexo-ocr/engine/dnn.h"
#include "vexo-ocr/engine/ori.h"
#include "vexo-ocr/engine/rec.h"

#include "framework/base/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <cmath>
#include <mutex>
#include <optional>

namespace quillet {

namespace {

SessionOptions session_options(const OcrEngineConfig& c) { return SessionOptions{c.precision, c.thread_count, c.backend}; }

std::unique_ptr<DetModel> make_det(InferenceEngine session, const OcrEngineConfig& c) {
    auto det = std::make_unique<DetModel>(std::move(session));
    det->max_side = c.det_max_side;
    det->unclip_ratio = c.det_unclip_ratio;
    det->mask_threshold = c.det_mask_threshold;
    det->min_box_area = c.det_min_box_area;
    det->box_padding = c.det_box_padding;
    return det;
}

std::unique_ptr<RecModel> configure(RecModel rec, const OcrEngineConfig& c) {
    auto out = std::make_unique<RecModel>(std::move(rec));
    out->batch_size = c.rec_batch_size;
    out->target_height = c.rec_target_height;
    out->min_score = c.rec_min_score;
    out->punct_min_score = c.rec_punct_min_score;
    out->batch_enabled = c.rec_batch_enabled;
    return out;
}

// Recognises every crop on its own, spread over the process's pool of `threads`; each run then runs
// on its worker alone, so the results are those of the same runs one after another. The first error
// stops the rest.
vexo::Result<std::vector<RecognitionResult>, OcrError> recognize_parallel(
    const RecModel& rec, const std::vector<const Image*>& crops, int threads,
    const std::function<void(size_t, const RecognitionResult&)>& done) {
    std::vector<RecognitionResult> results(crops.size());
    std::atomic<bool> stop{false};
    std::mutex error_lock;
    std::optional<OcrError> first_error;
    auto record = [&](OcrError e) {
        std::lock_guard lock(error_lock);
        if (!first_error) first_error = std::move(e);
        stop = true;
    };
    // The widest lines first, so that no long line is left to run alone at the end.
    std::vector<size_t> order(crops.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        auto aspect = [&](size_t i) { return static_cast<double>(crops[i]->width) / std::max(1u, crops[i]->height); };
        return aspect(a) > aspect(b);
    });
    const auto count = static_cast<int64_t>(crops.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::max(1, std::min<int>(threads, static_cast<int>(count))))
    for (int64_t k = 0; k < count; ++k) {
        if (stop.load()) continue;
        size_t i = order[static_cast<size_t>(k)];
        try {
            auto r = rec.recognize(*crops[i]);
            if (r) {
                results[i] = std::move(r).value();
                if (done) done(i, results[i]);
            } else {
                record(std::move(r).error());
            }
        } catch (const std::exception& e) {
            record(OcrError::make(OcrError::Kind::Recognition, e.what()));
        }
    }
    if (first_error) return vexo::err(std::move(*first_error));
    return results;
}

}  // namespace

OcrEngine::OcrEngine(std::unique_ptr<DetModel> det, std::unique_ptr<RecModel> rec, std::unique_ptr<OriModel> ori,
                     OcrEngineConfig config)
    : det_(std::move(det)), rec_(std::move(rec)), ori_(std::move(ori)), config_(std::move(config)) {}
OcrEngine::OcrEngine(OcrEngine&&) noexcept = default;
OcrEngine& OcrEngine::operator=(OcrEngine&&) noexcept = default;
OcrEngine::~OcrEngine() {
    // Sessions are released in model order: detection, recognition, orientation.
    det_.reset();
    rec_.reset();
    ori_.reset();
}

// The recognition network is read on a thread of its own while detection's is read on the caller's:
// the two share nothing, and a short text waits for both before its first step. A failure of
// detection's is still the one reported when both fail.
vexo::Result<OcrEngine, OcrError> OcrEngine::from_bytes(std::span<const uint8_t> det_model, std::span<const uint8_t> rec_model,
                                                        std::span<const uint8_t> charset, std::optional<OcrEngineConfig> config) {
    OcrEngineConfig c = config.value_or(OcrEngineConfig{});
    SessionOptions o = session_options(c);
    auto rec_session = std::async(std::launch::async, [&] { return RecModel::from_bytes_with_charset(rec_model, charset, o); });
    auto det_session = InferenceEngine::from_buffer(det_model, o);
    auto rec_model_built = rec_session.get();
    auto det = make_det(TRY(std::move(det_session).map_error(OcrError::from_mnn)), c);
    auto rec = configure(TRY(std::move(rec_model_built)), c);
    return OcrEngine(std::move(det), std::move(rec), nullptr, std::move(c));
}

vexo::Result<OcrEngine, OcrError> OcrEngine::build_with_paths(const std::filesystem::path& det_model,
                                                              const std::filesystem::path& rec_model,
                                                              const std::filesystem::path& charset,
                                                              const std::optional<std::filesystem::path>& ori_model,
                                                              std::optional<OcrEngineConfig> config) {
    OcrEngineConfig c = config.value_or(OcrEngineConfig{});
    SessionOptions o = session_options(c);
    auto rec_session = std::async(std::launch::async, [&] { return RecModel::from_file(rec_model, charset, o); });
    auto det_session = InferenceEngine::from_file(det_model, o);
    auto rec_model_built = rec_session.get();
    auto det = make_det(TRY(std::move(det_session).map_error(OcrError::from_mnn)), c);
    auto rec = configure(TRY(std::move(rec_model_built)), c);
    std::unique_ptr<OriModel> ori;
    if (ori_model) {
        ori = std::make_unique<OriModel>(TRY(OriModel::from_file(*ori_model, o)));
        ori->angles = c.ori_angles;
        ori->input_height = c.ori_input_height;
        ori->input_width = c.ori_input_width;
        ori->resize_short = c.ori_resize_short;
        ori->keep_aspect = c.ori_keep_aspect;
        ori->normalize = c.ori_keep_aspect ? NormalizeParams::half() : NormalizeParams::imagenet();
    }
    return OcrEngine(std::move(det), std::move(rec), std::move(ori), std::move(c));
}

vexo::Result<std::vector<OcrResult_>, OcrError> OcrEngine::recognize(const Image& input, const LineSink& on_line) const {
    // The pool's size for the work around the runs too (resampling the page).
    dnn::prepare_thread(config_.thread_count > 0 ? config_.thread_count : 4);
    const Image* image = &input;
    Image turned;
    if (ori_) {
        auto o = ori_->classify(input);
        // A failed classification leaves the image as it is.
        if (o && o->score >= config_.orientation_threshold) {
            int32_t a = ((o->angle % 360) + 360) % 360;
            if (a == 90 || a == 180 || a == 270) {
                turned = rotate_image(input, a);
                image = &turned;
            }
        }
    }
    auto started = std::chrono::steady_clock::now();
    auto pairs = TRY(det_->detect_and_crop(*image));
    auto detected = std::chrono::steady_clock::now();
    std::vector<OcrResult_> out;
    if (pairs.empty()) return out;
    std::vector<const Image*> crops;
    for (const auto& p : pairs) crops.push_back(&p.first);
    // Two lines or more go one per worker: a line alone on a thread keeps it busy with no wait between
    // layers and computes no padding up to the widest line, which a batch of a short text wastes.
    const int threads = config_.thread_count > 0 ? config_.thread_count : 4;
    auto kept = [&](const RecognitionResult& r) { return !r.text.empty() && r.confidence >= config_.min_confidence; };
    std::mutex sink_lock;
    auto done = [&](size_t i, const RecognitionResult& r) {
        if (!kept(r)) return;
        std::lock_guard lock(sink_lock);
        on_line(OcrResult_{r.text, pairs[i].second, r.confidence});
    };
    const bool parallel = config_.parallel_recognition && threads > 1 && crops.size() >= 2;
    std::vector<RecognitionResult> recognised =
        parallel ? TRY(recognize_parallel(*rec_, crops, threads,
                                          on_line ? std::function<void(size_t, const RecognitionResult&)>(done) : nullptr))
                 : TRY(rec_->recognize_batch(crops));
    auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    vexo::log::debug("vexo_ocr::engine", "detection {} ms, {} lines recognised in {} ms", ms(detected - started), pairs.size(),
                     ms(std::chrono::steady_clock::now() - detected));
    for (size_t i = 0; i < recognised.size() && i < pairs.size(); ++i) {
        RecognitionResult& r = recognised[i];
        if (!kept(r)) continue;
        if (!parallel && on_line) done(i, r);
        out.push_back(OcrResult_{std::move(r.text), pairs[i].second, r.confidence});
    }
    return out;
}

}  // namespace quillet

// RecognitionState: the OCR provider settings, the QR requests, the screenshot-OCR switch and its
// queue, the prepared OCR requests, the waiting Japanese engines and the remote-OCR HTTP clients; one managed value that setup
// registers, given to every flow that recognises text or codes.
//
// Lock order: the capture lock (taken through the capture link) comes before the OCR request slots' mutex and the QR
// requests' mutex; screenshot_ocr_mutex comes before the library lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "framework/app.h"
#include "vexo/src/recognition/capture_link.h"
#include "vexo/src/recognition/local_ocr.h"
#include "vexo/src/recognition/ocr_provider_settings.h"
#include "vexo/src/recognition/ocr_request_slots.h"
#include "vexo/src/recognition/qr_controller.h"
#include "vexo/src/recognition/remote_ocr.h"

namespace vexo::recognition {

// The waiting screenshot-OCR jobs and their drain task (recognition/screenshot_ocr.cpp).
struct ScreenshotOcrQueue;

// The screenshot-OCR switch (screenshot-ocr.json) and the worker's queue once it runs.
struct ScreenshotOcrState {
    std::filesystem::path path;
    bool enabled = false;
    std::uint64_t epoch = 0;                   // odd while on; every change adds one, so no earlier job matches
    std::shared_ptr<ScreenshotOcrQueue> queue;  // none until the screenshot-OCR worker starts
};

}  // namespace vexo::recognition

namespace vexo {

struct RecognitionState {
    RecognitionState(std::shared_ptr<recognition::OcrProviderSettingsState> settings,
                     recognition::ScreenshotOcrState screenshot)
        : ocr_settings(std::move(settings)), screenshot_ocr(std::move(screenshot)) {}
    RecognitionState() = default;

    // Shared with the OCR commands, which keep their reference past their own return.
    std::shared_ptr<recognition::OcrProviderSettingsState> ocr_settings =
        std::make_shared<recognition::OcrProviderSettingsState>();

    // QR requests per window and the one-decode-at-a-time flag; the scan job keeps a reference.
    std::shared_ptr<recognition::QrController> qr = std::make_shared<recognition::QrController>();

    std::mutex screenshot_ocr_mutex;
    recognition::ScreenshotOcrState screenshot_ocr;  // guarded by screenshot_ocr_mutex

    // Shared with the expiry timers, which hold it only weakly.
    std::shared_ptr<OcrRequestSlots> ocr_requests = std::make_shared<OcrRequestSlots>();

    // The open capture session, as capture lets recognition reach it; set once at setup.
    recognition::CaptureLink captures;

    // The Japanese engines kept waiting between local recognitions; closed at quit.
    std::shared_ptr<recognition::JapaneseStandby> japanese_standby = std::make_shared<recognition::JapaneseStandby>();

    // The HTTP clients of remote OCR, built on the first remote recognition; none when that failed.
    std::once_flag remote_ocr_clients_once;
    std::shared_ptr<recognition::RemoteOcrClients> remote_ocr_clients;  // written once, under the flag
};

// The managed RecognitionState (present after setup).
RecognitionState& recognition_state(const fw::App& app);

}  // namespace vexo

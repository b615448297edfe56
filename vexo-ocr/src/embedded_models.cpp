#include "vexo-ocr/src/embedded_models.h"

// Defined by the build's generated assembly over the model files (embedded_models_data.c).
extern "C" {
extern const std::uint8_t vexo_ocr_embedded_det[], vexo_ocr_embedded_det_end[];
extern const std::uint8_t vexo_ocr_embedded_rec[], vexo_ocr_embedded_rec_end[];
extern const std::uint8_t vexo_ocr_embedded_charset[], vexo_ocr_embedded_charset_end[];
}

namespace vexo::ocr {

EmbeddedModels embedded_models() {
    return {
        {vexo_ocr_embedded_det, vexo_ocr_embedded_det_end},
        {vexo_ocr_embedded_rec, vexo_ocr_embedded_rec_end},
        {vexo_ocr_embedded_charset, vexo_ocr_embedded_charset_end},
    };
}

}  // namespace vexo::ocr

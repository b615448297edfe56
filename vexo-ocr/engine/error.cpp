/*
 * Builds engine errors and turns them into display text: the factories fill in the kind and
 * detail, and message() puts the prefix for that kind in front of the detail when it is called.
 */
#include "vexo-ocr/engine/error.h"

namespace quillet {

OcrError OcrError::from_mnn(MnnError e) {
    // The text is read from e before the next line moves e away, so the order of these two
    // statements matters.
    OcrError out{Kind::Mnn, e.message(), std::nullopt};
    out.mnn = std::move(e);
    return out;
}

OcrError OcrError::make(Kind kind, std::string detail) { return OcrError{kind, std::move(detail), std::nullopt}; }

std::string OcrError::message() const {
    const char* prefix = "";
    switch (kind) {
    case Kind::Mnn: prefix = "MNN inference error: "; break;
    case Kind::Image: prefix = "Image processing error: "; break;
    case Kind::Io: prefix = "IO error: "; break;
    case Kind::InvalidParameter: prefix = "Invalid parameter: "; break;
    case Kind::ModelLoad: prefix = "Model loading failed: "; break;
    case Kind::Preprocess: prefix = "Preprocessing error: "; break;
    case Kind::Postprocess: prefix = "Postprocessing error: "; break;
    case Kind::Detection: prefix = "Detection error: "; break;
    case Kind::Recognition: prefix = "Recognition error: "; break;
    case Kind::NotInitialized: prefix = "Not initialized: "; break;
    case Kind::CharsetParse: prefix = "Charset parsing error: "; break;
    }
    return prefix + detail;
}

}  // namespace quillet

// The data of the scheme's annotation-source route: an item's annotation project, loaded from the
// open library, as the image and editor revision the route compares and serves.
#pragma once

#include "vexo/src/serving/protocol.h"

namespace vexo::annotation_source {

// Loads through the annotation projects of the library; managed beside the protocol store before
// the scheme is registered.
protocol::AnnotationSourceLoader loader();

}  // namespace vexo::annotation_source

/*
 * Wraps the library's loading of an annotation project in a callback that moves the revision out
 * and rebuilds the image as protocol bytes; a project that fails to load becomes its message text.
 */
#include "vexo/src/serving/annotation_source.h"

#include "vexo/src/library/annotation_project.h"

namespace vexo::annotation_source {

protocol::AnnotationSourceLoader loader() {
    return {[](core::OpenLibrary& library, const records::Uuid& id) -> Result<protocol::AnnotationSource, std::string> {
        auto loaded = core::load_annotation_project(library, id);
        if (!loaded.ok()) return err(loaded.error().message());
        auto& project = loaded.value();
        return protocol::AnnotationSource{std::move(project.revision),
                                          protocol::Bytes(project.image.begin(), project.image.end())};
    }};
}

}  // namespace vexo::annotation_source

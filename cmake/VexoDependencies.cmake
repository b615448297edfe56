# Every system library, found once here as an imported target, so the areas only name them.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0 glib-2.0 gobject-2.0)
pkg_check_modules(GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-pbutils-1.0 gstreamer-audio-1.0)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ZXING REQUIRED IMPORTED_TARGET zxing)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xi xrandr xext xcb xcb-randr xcb-shm)
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client gbm)
pkg_check_modules(IMAGECODECS REQUIRED IMPORTED_TARGET libpng zlib libjpeg libwebp libtiff-4 lcms2)
find_library(GIF_LIBRARY gif REQUIRED)

# Standalone Asio is header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(vexo_asio INTERFACE)
target_include_directories(vexo_asio INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(vexo_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
# Asio decides on std::aligned_alloc from a libstdc++ macro that only a standard header defines, so
# a file that includes asio first would build its coroutine frames with operator new while the rest
# free them as aligned blocks: two definitions of one inline function. Decided here once, from the
# library itself, for every file.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([[
#include <cstdlib>
#if !defined(_GLIBCXX_HAVE_ALIGNED_ALLOC)
#error no aligned_alloc in the C++ library
#endif
int main() { std::free(std::aligned_alloc(64, 64)); }
]] VEXO_HAVE_STD_ALIGNED_ALLOC)
if(VEXO_HAVE_STD_ALIGNED_ALLOC)
  target_compile_definitions(vexo_asio INTERFACE ASIO_HAS_STD_ALIGNED_ALLOC=1)
else()
  target_compile_definitions(vexo_asio INTERFACE ASIO_DISABLE_STD_ALIGNED_ALLOC)
endif()
target_link_libraries(vexo_asio INTERFACE Threads::Threads)

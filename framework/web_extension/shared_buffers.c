// Loaded by the web engine into each web process: bytes the program hands a page as a sealed
// memory file (see framework/shared_buffer.h) are mapped here and taken by the page once, as an
// ArrayBuffer, with `window.__vexoSharedBuffer(name)` (null when there is none). Nothing travels
// between the processes, where a fetch through a scheme moves the bytes in small pieces, one
// message each.
#include <gio/gunixfdlist.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#define MESSAGE_NAME "vexo-shared-buffer"
#define TABLE_KEY "vexo-shared-buffers"

typedef struct {
    void* data;
    gsize size;
} Mapping;

static void mapping_free(gpointer p) {
    Mapping* m = p;
    munmap(m->data, m->size);
    g_free(m);
}

// The page's mappings by name, until the page takes each one.
static GHashTable* table_of(WebKitWebPage* page) {
    GHashTable* table = g_object_get_data(G_OBJECT(page), TABLE_KEY);
    if (!table) {
        table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, mapping_free);
        g_object_set_data_full(G_OBJECT(page), TABLE_KEY, table, (GDestroyNotify)g_hash_table_unref);
    }
    return table;
}

static gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer unused) {
    (void)unused;
    if (g_strcmp0(webkit_user_message_get_name(message), MESSAGE_NAME) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(st)")) && fds && g_unix_fd_list_get_length(fds) == 1) {
        const char* name = NULL;
        guint64 size = 0;
        g_variant_get(params, "(&st)", &name, &size);
        int fd = g_unix_fd_list_get(fds, 0, NULL);
        if (fd >= 0 && size > 0) {
            // Private: a page that writes into its buffer changes its own copy of those pages only.
            void* data = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
            if (data != MAP_FAILED) {
                Mapping* m = g_new(Mapping, 1);
                m->data = data;
                m->size = size;
                g_hash_table_replace(table_of(page), g_strdup(name), m);
            }
        }
        if (fd >= 0) close(fd);
    }
    webkit_user_message_send_reply(message, webkit_user_message_new(MESSAGE_NAME, NULL));
    return TRUE;
}

static JSCValue* take(const char* name, gpointer data) {
    GHashTable* table = data;
    JSCContext* context = jsc_context_get_current();
    gpointer key = NULL, value = NULL;
    if (!name || !g_hash_table_steal_extended(table, name, &key, &value)) return jsc_value_new_null(context);
    g_free(key);
    // Copied once into memory of the script engine's own: it refuses buffers over memory it did not
    // allocate in a web process.
    Mapping* m = value;
    JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, m->size);
    gsize length = 0;
    void* into = jsc_value_typed_array_get_data(array, &length);
    JSCValue* buffer = NULL;
    if (into && length == m->size) {
        memcpy(into, m->data, m->size);
        buffer = jsc_value_typed_array_get_buffer(array);
    }
    g_object_unref(array);
    mapping_free(m);
    return buffer ? buffer : jsc_value_new_null(context);
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer unused) {
    (void)unused;
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    GHashTable* table = table_of(page);
    JSCValue* function = jsc_value_new_function(context, "__vexoSharedBuffer", G_CALLBACK(take), g_hash_table_ref(table),
                                                (GDestroyNotify)g_hash_table_unref, JSC_TYPE_VALUE, 1, G_TYPE_STRING);
    jsc_context_set_value(context, "__vexoSharedBuffer", function);
    g_object_unref(function);
    g_object_unref(context);
}

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer unused) {
    (void)extension, (void)unused;
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), NULL);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}

#include "vexo/records/ocr.h"

namespace vexo::records {

namespace {

using json::Field;
using json::Presence;
using json::Shape;

constexpr std::string_view kProviders[] = {"aliyunBailian", "openAi", "customOpenAi"};
constexpr std::string_view kProtocols[] = {"openAiChatCompletions"};

constexpr std::string_view kEngineKinds[] = {"local", "profile"};
constexpr json::Union kEngineUnion{"internally tagged enum OcrEngineRef", kEngineKinds};
constexpr Field kEngineProfileFields[] = {{"profileId"}};
constexpr Shape kEngineProfileShape{"struct variant OcrEngineRef::Profile", kEngineProfileFields, false};

constexpr Field kProfileFields[] = {{"id"},      {"revision"}, {"name"},  {"provider"},
                                    {"protocol"}, {"baseUrl"},  {"model"}, {"credentialId", Presence::OptionalDefaulted}};
constexpr Shape kProfileShape{"struct OcrProviderProfileMetadata", kProfileFields, true};
constexpr Field kSettingsFields[] = {{"schemaVersion"}, {"activeEngine"}, {"profiles"}};
constexpr Shape kSettingsShape{"struct PersistedOcrProviderSettings", kSettingsFields, true};

constexpr Field kSaveFields[] = {{"id", Presence::Optional}, {"revision", Presence::Optional}, {"name"},
                                 {"provider"}, {"protocol"}, {"baseUrl"}, {"model"},
                                 {"apiKey", Presence::Optional}};
constexpr Shape kSaveShape{"struct SaveOcrProviderProfileRequest", kSaveFields, false};

constexpr std::string_view kOperationKinds[] = {"replace", "delete"};
constexpr json::Union kOperationUnion{"internally tagged enum CredentialJournalOperation", kOperationKinds};
constexpr Field kReplaceFields[] = {{"profileId"}, {"oldCredentialId", Presence::Optional}, {"newCredentialId"}};
constexpr Field kDeleteFields[] = {{"profileId"}, {"credentialId"}};
constexpr Shape kOperationShapes[] = {
    {"struct variant CredentialJournalOperation::Replace", kReplaceFields, true},
    {"struct variant CredentialJournalOperation::Delete", kDeleteFields, true},
};
constexpr Field kJournalFields[] = {{"schemaVersion"}, {"operation"}};
constexpr Shape kJournalShape{"struct CredentialJournal", kJournalFields, true};

constexpr Field kOutputFields[] = {{"results"}};
constexpr Shape kOutputShape{"struct Output", kOutputFields, false};
constexpr Field kRegionFields[] = {{"text"}, {"bbox"}};
constexpr Shape kRegionShape{"struct Region", kRegionFields, false};
constexpr Field kBoundsFields[] = {{"x"}, {"y"}, {"height"}};
constexpr Shape kBoundsShape{"struct Bounds", kBoundsFields, false};
constexpr Field kResponseFields[] = {{"choices"}};
constexpr Shape kResponseShape{"struct ChatCompletionResponse", kResponseFields, false};
constexpr Field kChoiceFields[] = {{"message"}};
constexpr Shape kChoiceShape{"struct ChatChoice", kChoiceFields, false};
constexpr Field kMessageFields[] = {{"content"}};
constexpr Shape kMessageShape{"struct ChatResponseMessage", kMessageFields, false};

Result<OcrProviderProfileMetadata, Error> read_profile(const Reader& r, const Node& node) {
    OcrProviderProfileMetadata p;
    TRY(r.record(node, kProfileShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: p.id = TRY(r.string(v)); break;
            case 1: p.revision = TRY(r.integer<std::uint64_t>(v)); break;
            case 2: p.name = TRY(r.string(v)); break;
            case 3: p.provider = TRY(deserialize_ocr_provider(r, v)); break;
            case 4: p.protocol = TRY(deserialize_ocr_protocol(r, v)); break;
            case 5: p.base_url = TRY(r.string(v)); break;
            case 6: p.model = TRY(r.string(v)); break;
            case 7: p.credential_id = TRY(read_opt_string(r, v)); break;
        }
        return {};
    }));
    return p;
}

void write_profile_fields(Writer& w, const OcrProfileFields& p) {
    w.key("id").string(p.id);
    w.key("revision").u64(p.revision);
    w.key("name").string(p.name);
    serialize_ocr_provider(w, p.provider);
    w.key("protocol").string(ocr_protocol_name(p.protocol));
    w.key("baseUrl").string(p.base_url);
    w.key("model").string(p.model);
}

void write_profile(Writer& w, const OcrProviderProfileMetadata& p) {
    w.begin_object();
    write_profile_fields(w, p);
    write_string_or_null(w, "credentialId", p.credential_id);
    w.end_object();
}

Result<OcrBounds, Error> read_bounds(const Reader& r, const Node& node) {
    OcrBounds b;
    TRY(r.record(node, kBoundsShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: b.x = TRY(r.integer<std::int32_t>(v)); break;
            case 1: b.y = TRY(r.integer<std::int32_t>(v)); break;
            case 2: b.height = TRY(r.integer<std::uint32_t>(v)); break;
        }
        return {};
    }));
    // Only a hint for the reader of the line, outside the record's form: a width it cannot take
    // counts as none.
    if (node.kind == json::Kind::Object) {
        if (const Node* width = node.find("width")) {
            auto w = r.integer<std::uint32_t>(*width);
            b.width = w ? w.value() : 0;
        }
    }
    return b;
}

Result<std::string, Error> read_choice(const Reader& r, const Node& node) {
    std::string content;
    TRY(r.record(node, kChoiceShape, [&](std::size_t, const Node& message) -> Status {
        return r.record(message, kMessageShape, [&](std::size_t, const Node& v) -> Status {
            content = TRY(r.string(v));
            return {};
        });
    }));
    return content;
}

}  // namespace

std::string_view ocr_provider_name(OcrProvider p) { return name_of(p, kProviders); }
std::string_view ocr_protocol_name(OcrProtocol p) { return name_of(p, kProtocols); }

Result<OcrProvider, Error> deserialize_ocr_provider(const Reader& r, const Node& node) {
    return read_enum<OcrProvider>(r, node, kProviders);
}
Result<OcrProtocol, Error> deserialize_ocr_protocol(const Reader& r, const Node& node) {
    return read_enum<OcrProtocol>(r, node, kProtocols);
}
void serialize_ocr_provider(Writer& w, OcrProvider provider) { w.key("provider").string(ocr_provider_name(provider)); }

Result<OcrEngineRef, Error> deserialize_ocr_engine_ref(const Reader& r, const Node& node) {
    OcrEngineRef engine;
    TRY(r.tagged(node, kEngineUnion, [&](std::size_t variant, const Reader& inner, const Node& n) -> Status {
        if (variant == 0) return inner.unit_variant(n);
        std::string id;
        TRY(inner.record(n, kEngineProfileShape, [&](std::size_t, const Node& v) -> Status {
            id = TRY(inner.string(v));
            return {};
        }, kEngineUnion.tag));
        engine.profile_id = std::move(id);
        return {};
    }));
    return engine;
}

void serialize_ocr_engine_ref(Writer& w, std::string_view key, const OcrEngineRef& engine) {
    w.key(key).begin_object();
    if (engine.profile_id) {
        w.key("kind").string("profile").key("profileId").string(*engine.profile_id);
    } else {
        w.key("kind").string("local");
    }
    w.end_object();
}

Result<std::vector<OcrProviderProfileMetadata>, Error> deserialize_ocr_provider_profile_metadata(const Reader& r,
                                                                                                const Node& node) {
    return r.array(node, [&](const Node& item) { return read_profile(r, item); });
}

Result<PersistedOcrProviderSettings, Error> read_persisted_ocr_provider_settings(const Reader& r, const Node& node) {
    PersistedOcrProviderSettings s;
    TRY(r.record(node, kSettingsShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: s.schema_version = TRY(r.integer<std::uint32_t>(v)); break;
            case 1: s.active_engine = TRY(deserialize_ocr_engine_ref(r, v)); break;
            case 2: s.profiles = TRY(deserialize_ocr_provider_profile_metadata(r, v)); break;
        }
        return {};
    }));
    return s;
}

Result<PersistedOcrProviderSettings, Error> deserialize_persisted_ocr_provider_settings(std::string_view text) {
    return json::read_text(text, read_persisted_ocr_provider_settings);
}

void write_persisted_ocr_provider_settings(Writer& w, const PersistedOcrProviderSettings& s) {
    w.begin_object();
    w.key("schemaVersion").u64(s.schema_version);
    serialize_ocr_engine_ref(w, "activeEngine", s.active_engine);
    w.key("profiles").begin_array();
    for (const auto& p : s.profiles) write_profile(w, p);
    w.end_array();
    w.end_object();
}

std::string serialize_ocr_provider_settings_file(const PersistedOcrProviderSettings& s) {
    return indented_text(write_persisted_ocr_provider_settings, s) + '\n';
}

Result<SaveOcrProviderProfileRequest, Error> deserialize_save_ocr_provider_profile_request(const Reader& r,
                                                                                        const Node& node) {
    SaveOcrProviderProfileRequest q;
    TRY(r.record(node, kSaveShape, [&](std::size_t f, const Node& v) -> Status {
        switch (f) {
            case 0: q.id = TRY(read_opt_string(r, v)); break;
            case 1: q.revision = TRY(read_opt_integer<std::uint64_t>(r, v)); break;
            case 2: q.name = TRY(r.string(v)); break;
            case 3: q.provider = TRY(deserialize_ocr_provider(r, v)); break;
            case 4: q.protocol = TRY(deserialize_ocr_protocol(r, v)); break;
            case 5: q.base_url = TRY(r.string(v)); break;
            case 6: q.model = TRY(r.string(v)); break;
            case 7:
                // Straight from the tree into the wiped buffer: no intermediate copy to leave behind.
                if (v.kind == json::Kind::Null) q.api_key.reset();
                else if (v.kind != json::Kind::String) return err(std::move(r.secret_string(v)).error());
                else q.api_key.emplace(std::string_view(v.text));
                break;
        }
        return {};
    }));
    return q;
}

Result<CredentialJournalOperation, Error> deserialize_credential_journal_operation(const Reader& r, const Node& node) {
    CredentialJournalOperation op;
    TRY(r.tagged(node, kOperationUnion, [&](std::size_t variant, const Reader& inner, const Node& n) -> Status {
        if (variant == 0) {
            CredentialReplace c;
            TRY(inner.record(n, kOperationShapes[0], [&](std::size_t f, const Node& v) -> Status {
                switch (f) {
                    case 0: c.profile_id = TRY(inner.string(v)); break;
                    case 1: c.old_credential_id = TRY(read_opt_string(inner, v)); break;
                    case 2: c.new_credential_id = TRY(inner.string(v)); break;
                }
                return {};
            }, kOperationUnion.tag));
            op = std::move(c);
        } else {
            CredentialDelete d;
            TRY(inner.record(n, kOperationShapes[1], [&](std::size_t f, const Node& v) -> Status {
                (f == 0 ? d.profile_id : d.credential_id) = TRY(inner.string(v));
                return {};
            }, kOperationUnion.tag));
            op = std::move(d);
        }
        return {};
    }));
    return op;
}

Result<CredentialJournal, Error> read_credential_journal(const Reader& r, const Node& node) {
    CredentialJournal j;
    TRY(r.record(node, kJournalShape, [&](std::size_t f, const Node& v) -> Status {
        if (f == 0) j.schema_version = TRY(r.integer<std::uint32_t>(v));
        else j.operation = TRY(deserialize_credential_journal_operation(r, v));
        return {};
    }));
    return j;
}

Result<CredentialJournal, Error> deserialize_credential_journal(std::string_view text) {
    return json::read_text(text, read_credential_journal);
}

void write_credential_journal(Writer& w, const CredentialJournal& j) {
    w.begin_object();
    w.key("schemaVersion").u64(j.schema_version);
    w.key("operation").begin_object();
    if (const auto* c = std::get_if<CredentialReplace>(&j.operation)) {
        w.key("kind").string("replace");
        w.key("profileId").string(c->profile_id);
        write_string_or_null(w, "oldCredentialId", c->old_credential_id);
        w.key("newCredentialId").string(c->new_credential_id);
    } else {
        const auto& d = std::get<CredentialDelete>(j.operation);
        w.key("kind").string("delete");
        w.key("profileId").string(d.profile_id);
        w.key("credentialId").string(d.credential_id);
    }
    w.end_object();
    w.end_object();
}

std::string serialize_credential_journal_file(const CredentialJournal& j) {
    return indented_text(write_credential_journal, j) + '\n';
}

std::string serialize_ocr_settings_snapshot(const OcrSettingsSnapshot& s) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("schemaVersion").u64(s.schema_version);
    serialize_ocr_engine_ref(w, "activeEngine", s.active_engine);
    w.key("profiles").begin_array();
    for (const OcrProviderProfileSummary& p : s.profiles) {
        w.begin_object();
        write_profile_fields(w, p);
        w.key("hasApiKey").boolean(p.has_api_key);
        w.end_object();
    }
    w.end_array();
    write_string_if(w, "warning", s.warning);
    w.end_object();
    return out;
}

Result<std::vector<OcrRegion>, Error> deserialize_ocr_region(const Reader& r, const Node& node) {
    return r.array(node, [&](const Node& item) -> Result<OcrRegion, Error> {
        OcrRegion region;
        TRY(r.record(item, kRegionShape, [&](std::size_t f, const Node& v) -> Status {
            if (f == 0) region.text = TRY(r.string(v));
            else region.bbox = TRY(read_bounds(r, v));
            return {};
        }));
        return region;
    });
}

Result<OcrOutput, Error> read_ocr_output(const Reader& r, const Node& node) {
    OcrOutput out;
    TRY(r.record(node, kOutputShape, [&](std::size_t, const Node& v) -> Status {
        out.results = TRY(deserialize_ocr_region(r, v));
        return {};
    }));
    return out;
}

Result<OcrOutput, Error> deserialize_ocr_output(std::string_view line) { return json::read_text(line, read_ocr_output); }

Result<std::vector<std::string>, Error> deserialize_chat_choice(const Reader& r, const Node& node) {
    return r.array(node, [&](const Node& item) { return read_choice(r, item); });
}

Result<ChatCompletionResponse, Error> read_chat_completion_response(const Reader& r, const Node& node) {
    ChatCompletionResponse resp;
    TRY(r.record(node, kResponseShape, [&](std::size_t, const Node& v) -> Status {
        resp.choices = TRY(deserialize_chat_choice(r, v));
        return {};
    }));
    return resp;
}

Result<ChatCompletionResponse, Error> deserialize_chat_completion_response(std::string_view body) {
    return json::read_text(body, read_chat_completion_response);
}

void serialize_ocr_engine_summary(Writer& w, const PreparedOcrProfile& p) {
    w.key("profile").begin_object();
    w.key("id").string(p.id);
    w.key("revision").u64(p.revision);
    w.key("name").string(p.name);
    serialize_ocr_provider(w, p.provider);
    w.key("origin").string(p.origin);
    w.key("model").string(p.model);
    w.key("hasApiKey").boolean(p.has_api_key);
    w.end_object();
}

std::string serialize_prepared_ocr_request(const PreparedOcrRequest& q) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("requestId").string(q.request_id);
    serialize_ocr_engine_ref(w, "engine", q.engine);
    w.key("imageWidth").u64(q.image_width);
    w.key("imageHeight").u64(q.image_height);
    w.key("byteLength").u64(q.byte_length);
    if (q.profile) serialize_ocr_engine_summary(w, *q.profile);
    w.end_object();
    return out;
}

std::string serialize_ocr_result(const OcrResult& result) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("text").string(result.text);
    w.key("saved").boolean(result.saved);
    w.key("asset");
    if (result.asset) write_asset_dto(w, *result.asset); else w.null();
    w.end_object();
    return out;
}

}  // namespace vexo::records

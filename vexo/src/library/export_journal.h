// The journal of the temporaries made in the user's own folders (Save As beside the chosen file,
// batch export in the chosen folder), where no sweep of ours looks: each write names its temporary
// in a small entry of the configuration folder before the temporary exists, and drops the entry
// once the temporary is renamed or removed. A start settles the entries of runs that ended: their
// temporaries go, and never a file of any other name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace vexo::export_journal {

// The temporary in the user's folder: this prefix, six random characters, ".tmp".
inline constexpr std::string_view kExportTemporaryPrefix = ".vexo-export-";

// One write's entry, "{pid}-{6 random characters}" in the journal folder, removed when this goes.
class ExportJournalEntry {
public:
    ExportJournalEntry() = default;
    ExportJournalEntry(const ExportJournalEntry&) = delete;
    ExportJournalEntry& operator=(const ExportJournalEntry&) = delete;
    ~ExportJournalEntry();

    // Names `temporary` in the entry (made on the first call, replaced on the next), on disk
    // when this answers true; false with errno set when it cannot be written.
    bool record(const std::filesystem::path& temporary);
    // `record` as the temporary's announcement (TemporaryOptions::before_create).
    auto announcer() {
        return [this](const std::filesystem::path& temporary) { return record(temporary); };
    }

private:
    std::filesystem::path entry_;
};

// Removes the temporaries the entries of ended runs name, then those entries; at start, before
// any save. Returns how many temporaries went.
std::size_t settle_export_journal();

}  // namespace vexo::export_journal

// What differs between the programs that contain the compiler. The library forwards these calls to the IDE's
// compiler-host library; the console programs serve them themselves. Any of them may be where a user break arrives.
#pragma once

#include "compiler/core/diagnostics/messages.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz {

class ScannerObserver;

using HostFile = int32_t;
constexpr HostFile no_host_file = -1;

enum class Severity : int32_t { fatal = 0, error = 1, warning = 2, user_break = 4 };

struct Diagnostic {
    Message number;
    Severity severity;
    std::string_view file; // empty when there is no position
    int line;
    int column;
    std::string function; // empty outside functions
    std::string text;     // begins with the message's code
};

class Host {
public:
    // The console programs have no browse and completion modes, and treat -D, -U and fatal errors in their own way.
    virtual bool is_console() const = 0;

    // Whether a switch that only this program knows is well formed; no value for any other switch.
    virtual std::optional<bool> apply_own_switch(std::string_view /*text*/) { return std::nullopt; }

    virtual HostFile open_file(const std::string& name) = 0;   // UI_OPEN; no_host_file on failure
    virtual bool out_of_handles() = 0;                         // why the last open or create failed: ERRNO is 4
    virtual HostFile create_file(const std::string& name) = 0; // UI_CREATE
    virtual int32_t read_file(HostFile file, void* buffer, uint32_t size) = 0;   // UI_READ; negative on failure
    virtual bool write_file(HostFile file, const void* data, uint32_t size) = 0; // UI_WRITE
    virtual bool seek_file(HostFile file, uint32_t position) = 0;                // UI_SEEK
    virtual bool close_file(HostFile file) = 0;                                  // UI_CLOSE
    virtual void delete_file(const std::string& name) = 0;                       // UI_DELETE
    virtual uint32_t file_age(const std::string& name) = 0; // UI_GETAGE: date << 16 | time, 0 when absent

    virtual void show_diagnostic(const Diagnostic& diagnostic) = 0; // COMPILERMESSAGE
    virtual void post_message(const std::string& text) = 0;         // UI_POSTMESSAGE: one line, with or without its end

    virtual void mark_new_file(const std::string& /*name*/) {} // MARKNEWFILE
    virtual void note_file_change() {}                         // NEWFILEFLAG
    virtual void update_line_count() {}                        // UPDATELINECOUNT, while UI_ALLOWCOMPILERUPDATE is set
    virtual void check_for_break() {}                          // BREAKCHECK
    virtual void post_dependency(const std::string& /*name*/, uint32_t /*age*/) {} // POSTDEPENDENTFILENAME

    // The stand-alone preprocessor watches the scanner.
    virtual ScannerObserver* scanner_observer() { return nullptr; }

    // POSTSEGMENTINFO
    virtual void post_segment_info(const std::string& /*class_name*/, int /*kind*/, uint32_t /*size*/, int /*lines*/) {}

protected:
    ~Host() = default;
};

extern Host* host;

} // namespace qz

// qzcide, the compiler-host library: the compiler library does its file input and output, shows its messages and
// reports its progress through these exports. The program that uses both installs a HostClient to hear of them.
#pragma once

#include <cstdint>

#pragma GCC visibility push(default)

namespace qz::ide {

class HostClient {
public:
    struct Message {
        int column;
        int line;
        const char* function; // null outside functions
        int severity;
        int number;
        const char* text;
    };

    // How many files the compiler may have open at once.
    int handle_limit = 64;

    virtual ~HostClient() = default;
    virtual void compiler_message(const Message&) {}
    virtual void posted_text(const char*) {}
    virtual void new_file(const char* /*name*/) {}
    virtual void progress() {} // a place to call BREAKCOMPILE
    virtual void dependency(const char* /*name*/, uint32_t /*age*/) {}
    virtual void segment(const char* /*class_name*/, int /*kind*/, uint32_t /*size*/, int /*lines*/) {}
    virtual void browser_ready() {}
    virtual void completion_ready(const void* /*kibitz_record_or_null*/) {}
};

// Null installs one that ignores everything.
void set_host_client(HostClient* client);

constexpr int no_handle = -1;
constexpr int too_many_open_files = 4; // in ERRNO

} // namespace qz::ide

extern "C" {

int UI_OPEN(const char* name);
int UI_CREATE(const char* name);
int UI_READ(uint32_t count, void* buffer, int handle);
int UI_WRITE(int handle, const void* buffer, uint32_t count);
int UI_SEEK(int handle, uint32_t position); // these three give 0, or -1 on failure
int UI_CLOSE(int handle);
int UI_DELETE(const char* name);
uint32_t UI_GETAGE(const char* name);

int COMPILERMESSAGE(int column, int line, const char* function, int severity, int number, const char* text);
void UI_POSTMESSAGE(const char* text);
void MARKNEWFILE(const char* name);
void UPDATELINECOUNT(int);
void BREAKCHECK();
void POSTDEPENDENTFILENAME(const char* name, uint32_t age);
void POSTSEGMENTINFO(const char* class_name, int kind, uint32_t size, int lines);
void IDEENABLEBROWSER();
void IDEENABLEKIBITZING(const void* record);

char* UPPER(char* text);
char* ANSIUPPERFILENAME(char* name); // file names keep their case on this host

constexpr int host_name_size = 256;
constexpr int host_path_size = 4096;

extern char CODE_SEG_NAME[host_name_size], CODE_GROUP_NAME[host_name_size], CODE_CLASS_NAME[host_name_size];
extern char DATA_SEG_NAME[host_name_size], DATA_GROUP_NAME[host_name_size], DATA_CLASS_NAME[host_name_size];
extern char BSS_SEG_NAME[host_name_size], BSS_GROUP_NAME[host_name_size], BSS_CLASS_NAME[host_name_size];
extern char FAR_SEG_NAME[host_name_size], FAR_GROUP_NAME[host_name_size], FAR_CLASS_NAME[host_name_size];
extern char OUTPUT_PATH[host_path_size], LIB_PATH[host_path_size], INCLUDE_PATH[host_path_size];
extern char MACRO_DATA_STR[host_path_size];
extern int ERRNO;
extern uint8_t NEWFILEFLAG;
extern uint8_t UI_ALLOWCOMPILERUPDATE;
}

#pragma GCC visibility pop

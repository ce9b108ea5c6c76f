#include "support/qzcide/qzcide.h"

#include "platform/files.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>

char CODE_SEG_NAME[] = "*", CODE_GROUP_NAME[] = "*", CODE_CLASS_NAME[] = "*";
char DATA_SEG_NAME[] = "*", DATA_GROUP_NAME[] = "*", DATA_CLASS_NAME[] = "*";
char BSS_SEG_NAME[] = "*", BSS_GROUP_NAME[] = "*", BSS_CLASS_NAME[] = "*";
char FAR_SEG_NAME[] = "*", FAR_GROUP_NAME[] = "*", FAR_CLASS_NAME[] = "*";
char OUTPUT_PATH[] = "", LIB_PATH[] = "", INCLUDE_PATH[] = "", MACRO_DATA_STR[] = "";
int ERRNO = 0;
uint8_t NEWFILEFLAG = 0;
uint8_t UI_ALLOWCOMPILERUPDATE = 1;

namespace qz::ide {
namespace {

constexpr int file_not_found = 2;

HostClient silent_client;
HostClient* client = &silent_client;

// A handle is an index into this table.
std::vector<platform::FileHandle> files;

int open_handle(platform::FileHandle (*open)(std::string_view), const char* name)
{
    auto handle = std::find(files.begin(), files.end(), platform::no_file) - files.begin();
    bool has_room = handle < client->handle_limit;
    platform::FileHandle file = has_room ? open(name) : platform::no_file;
    if (file == platform::no_file) {
        ERRNO = !has_room || errno == EMFILE ? too_many_open_files : file_not_found;
        return no_handle;
    }
    files.resize(std::max<size_t>(files.size(), handle + 1));
    files[handle] = file;
    return static_cast<int>(handle);
}

platform::FileHandle file_of(int handle)
{
    return static_cast<size_t>(handle) < files.size() ? files[handle] : platform::no_file;
}

int status_of(bool succeeded)
{
    return succeeded ? 0 : -1;
}

} // namespace

void set_host_client(HostClient* new_client)
{
    client = new_client ? new_client : &silent_client;
}

} // namespace qz::ide

using namespace qz;
using namespace qz::ide;

int UI_OPEN(const char* name)
{
    return open_handle(platform::open_file, name);
}
int UI_CREATE(const char* name)
{
    return open_handle(platform::create_file, name);
}
int UI_READ(uint32_t count, void* buffer, int handle)
{
    return static_cast<int>(platform::read_some(file_of(handle), buffer, count));
}

int UI_WRITE(int handle, const void* buffer, uint32_t count)
{
    return platform::write_all(file_of(handle), buffer, count) ? static_cast<int>(count) : -1;
}

int UI_SEEK(int handle, uint32_t position)
{
    return status_of(platform::seek_file(file_of(handle), position));
}

int UI_CLOSE(int handle)
{
    platform::FileHandle file = file_of(handle);
    if (file != platform::no_file)
        files[handle] = platform::no_file;
    return status_of(platform::close_file(file));
}

int UI_DELETE(const char* name)
{
    return status_of(platform::delete_file(name));
}
uint32_t UI_GETAGE(const char* name)
{
    return platform::file_age(name);
}

int COMPILERMESSAGE(int column, int line, const char* function, int severity, int number, const char* text)
{
    client->compiler_message({column, line, function, severity, number, text});
    return 0;
}

void UI_POSTMESSAGE(const char* text)
{
    client->posted_text(text);
}
void MARKNEWFILE(const char* name)
{
    client->new_file(name);
}
void UPDATELINECOUNT(int)
{
    client->progress();
}
void BREAKCHECK()
{
    client->progress();
}
void POSTDEPENDENTFILENAME(const char* name, uint32_t age)
{
    client->dependency(name, age);
}
void POSTSEGMENTINFO(const char* class_name, int kind, uint32_t size, int lines)
{
    client->segment(class_name, kind, size, lines);
}
void IDEENABLEBROWSER()
{
    client->browser_ready();
}
void IDEENABLEKIBITZING(const void* record)
{
    client->completion_ready(record);
}

char* UPPER(char* text)
{
    for (char* c = text; *c; ++c)
        *c = platform::to_upper(*c);
    return text;
}

char* ANSIUPPERFILENAME(char* name)
{
    return name;
}

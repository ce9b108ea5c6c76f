// The files through which qzc32 hands commands to its tools. Several compilers may work in one folder at once, so each
// writes files that it alone created.
#pragma once

#include <string>
#include <string_view>

namespace qz {

// A new file in the current folder, named `stem`, a part of its own and `extension`. It is removed when the object
// goes, unless it has been kept.
class ResponseFile {
public:
    ResponseFile(std::string_view stem, std::string_view extension, std::string_view contents);
    ~ResponseFile();
    ResponseFile(const ResponseFile&) = delete;
    ResponseFile& operator=(const ResponseFile&) = delete;

    // False when it could not be created or written.
    bool written() const { return !name_.empty(); }
    const std::string& name() const { return name_; }

    // Renames it to `name`, in place of any file of that name. When that fails, it is removed all the same.
    bool keep_as(const std::string& name);

private:
    std::string name_;
};

} // namespace qz

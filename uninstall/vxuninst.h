// The exports of libvxuninst.so, which the product's uninstaller loads and calls, one call at a time.
//
// The helper removes the current user's settings of the product, releases the shared components that the product
// uses (deleting a component's files when no other product uses it any more), lets the database engine's uninstall
// library clean up its registrations and removes the ORB's services. It works in the registry of
// platform/registry.h and in the product root of product_root.h. Every failure is silent except where a message box
// is named; no export reports failure through its result.
#pragma once

#include <cstdint>

#pragma GCC visibility push(default)
extern "C" {

// The main clean-up. Unless the product was installed by an administrator and the caller is none, it deletes the
// current user's settings, releases the shared components and calls "UNINSTALLZPXREGISTRY" of the database engine's
// "KQUNINST.DLL" beside the helper. The arguments are not used. Returns 0.
int32_t UninstInitialize(void* unused1, void* unused2, void* unused3);

// Does nothing. Returns 0.
int32_t UninstUnInitialize(void* unused1, void* unused2, void* unused3);

// Deletes one file, named by its Windows path; a failure shows the name and the reason in two boxes. Returns 0.
int32_t Del(const char* file_name);

// Removes the ORB's agent and object-activation services through "<PathName>\bin\Register.dll"; with `ask` set it
// asks before removing each service and tells when the library cannot be loaded.
void ZovudaduUninstall(uint8_t ask);

// How a message box looks and how it may be answered.
enum class VxBoxStyle : int32_t { information, warning, yes_no_question };
enum class VxBoxAnswer : int32_t { ok, yes, no };

// Every message box of the helper goes through one function. The default writes to standard error and asks a yes-or-no
// question on the terminal, answering No without one. An uninstaller that has windows, or a test, puts its own in its
// place; a null function brings back the default.
using VxMessageBox = VxBoxAnswer (*)(const char* text, const char* caption, VxBoxStyle style);
void UninstSetMessageBox(VxMessageBox message_box);
}
#pragma GCC visibility pop

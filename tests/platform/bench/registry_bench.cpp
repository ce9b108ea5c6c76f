// Times the registry on a hive whose one key holds many values, for scripts/bench_registry.py.
//
//     registry_bench FOLDER COUNT
//
// Writes the hive FOLDER/qz/registry with COUNT values in the key that the IDE keeps its global settings in, leaves it
// alone for a few seconds as a hive that was written before, and prints in milliseconds: the first read of one value
// in this process, the same read again, the names of all values, and a change of one value. The hive stays for the
// IDE's start-up bench.
#include "platform/registry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace qz::platform;

constexpr std::string_view key_path = "Software\\Mornett\\Ksb\\4.0\\Globals";

void write_hive(const std::string& file, int count)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "qz registry 1\n[" << key_path << "]\n";
    for (int i = 0; i < count; ++i)
        out << "Setting" << i << " string the text of setting number " << i << "\n";
    out << "TwoDigitYearCenturyWindow number 50\n";
}

template <class Call>
double milliseconds(Call call)
{
    const auto began = std::chrono::steady_clock::now();
    if (call() != RegistryStatus::ok) {
        std::fprintf(stderr, "registry_bench: a call failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: registry_bench FOLDER COUNT\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/qz";
    const int count = std::atoi(argv[2]);
    std::filesystem::create_directories(folder);
    write_hive(folder + "/registry", count);
    // A file younger than a few seconds is compared with what was read before at every call.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    set_registry_directory(folder);

    RegistryKey key;
    RegistryValue value;
    std::vector<std::string> names;
    const std::string last = "Setting" + std::to_string(count - 1);
    const double first = milliseconds([&] {
        RegistryStatus status = open_key(Hive::current_user, key_path, KeyAccess::write, key);
        return status == RegistryStatus::ok ? read_value(key, last, value) : status;
    });
    const double again = milliseconds([&] { return read_value(key, last, value); });
    const double listed = milliseconds([&] { return value_names(key, names); });
    const double changed = milliseconds([&] { return write_value(key, "Setting0", RegistryValue::of_number(1)); });
    std::printf("first-read %.3f\nread-again %.3f\nvalue-names %.3f\nwrite %.3f\n", first, again, listed, changed);
    return names.size() == size_t(count) + 1 ? 0 : 1;
}

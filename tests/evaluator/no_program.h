// The services of a kernel that has no program, for the evaluator's calls that need none.
#pragma once

#include "compiler/ide/dbeval32.h"

#include <cstring>

namespace qz::test {

// Services of a kernel that has no program: every read fails.
class NoProgram final : public DbEval32ClntOps {
public:
    explicit NoProgram(uint32_t version) : version_(version) {}

    void reserved_vt1() override {}
    void reserved_vt2() override {}
    void reserved_vt3() override {}
    uint32_t version() override { return version_; }
    uint8_t* getDebugRegs() override { return nullptr; }
    void getRegisters(uint8_t* block) override { std::memset(block, 0, dbeval_register_block_size); }
    void setRegisters(const uint8_t*) override {}
    uint32_t setCurrentThread(uint32_t) override { return 0; }
    uint32_t setDebugMem(uint32_t, const void*, uint32_t) override { return 0; }
    uint32_t getDebugMem(uint32_t, void*, uint32_t) override { return 0; }
    uint32_t startFuncCall() override { return 0; }
    void doneFuncCall() override {}
    int32_t callFunction(uint32_t) override { return 0; }
    void terminateEval() override {}
    uint32_t reserveStackSpace(uint32_t) override { return 0; }
    void releaseStackSpace(uint32_t) override { ++releases; }
    uint32_t getEvalThreadID() override { return 0; }
    uint32_t getExceptionRecord() override { return 0; }
    void logMessage(const char*) override {}
    uint32_t getNamedExports(int32_t) override { return 0; }
    uint32_t getNamedExportItem(int32_t, uint32_t, const char**) override { return 0; }
    uint32_t getExportAddress(int32_t, const char*, int (*)(const char*, const char*)) override { return 0; }
    const char* getExportName(int32_t, uint32_t) override { return nullptr; }

    int releases = 0;

private:
    uint32_t version_;
};

} // namespace qz::test

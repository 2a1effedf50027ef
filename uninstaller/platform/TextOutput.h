#pragma once

#include <QByteArray>
#include <cstdio>

namespace varnel::uninstaller {

// Where the trace echo goes: standard output in the program, a buffer in tests.
class TextOutput {
public:
    virtual ~TextOutput() = default;
    virtual void write(const QByteArray& bytes) = 0;
};

// Writes to a C stream (standard output or standard error), flushed at once.
class StreamOutput final : public TextOutput {
public:
    explicit StreamOutput(std::FILE* stream) : stream_(stream) {}
    void write(const QByteArray& bytes) override;

private:
    std::FILE* stream_;
};

}  // namespace varnel::uninstaller

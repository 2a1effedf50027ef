#pragma once

#include "FakePlatform.h"
#include "ScaledSleeper.h"
#include "TestWorld.h"
#include "engine/UninstallModel.h"
#include "platform/linux/LinuxUninstallPlatform.h"

#include <memory>

namespace varnel::uninstaller::test {

class RecordingTerminator final : public ApplicationTerminator {
public:
    void requestTermination() override { ++requests; }
    int requests = 0;
};

// The real Linux platform acting on a test world: the uninstaller "runs" from
// inside the world's Varnel.app, the purge runs as the current user, and time
// passes `scale` times faster than the run believes.
struct RealWorld {
    explicit RealWorld(int scale = 20);

    World world;
    LinuxUninstallPlatform linuxPlatform;
    ScaledSleeper sleeper;
    RecordingTerminator terminator;
    BufferOutput output;
    FileManager* fileManager = nullptr;  // replaces the real file manager when set

    UninstallPlatform platform();
    std::unique_ptr<UninstallModel> makeModel() { return std::make_unique<UninstallModel>(platform()); }

    QString receiptPath() const;
    QString tracePath() const;
    // The trace file's messages, without their time stamps.
    QStringList traceMessages() const;
};

}  // namespace varnel::uninstaller::test

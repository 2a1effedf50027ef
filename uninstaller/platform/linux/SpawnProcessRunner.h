/*
 * Declares the runner that starts a program through spawnProcess and waits for it to end.
 */
#pragma once

#include "platform/ChildProcessRunner.h"

namespace varnel::uninstaller {

class SpawnProcessRunner final : public ChildProcessRunner {
public:
    std::optional<int> runToExit(const QString& program, const QStringList& arguments) override;
};

}  // namespace varnel::uninstaller

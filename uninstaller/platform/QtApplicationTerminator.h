#pragma once

#include "ApplicationTerminator.h"

namespace varnel::uninstaller {

// Ends the application's event loop with exit status 0.
class QtApplicationTerminator final : public ApplicationTerminator {
public:
    void requestTermination() override;
};

}  // namespace varnel::uninstaller

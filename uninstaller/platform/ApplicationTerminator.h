#pragma once

namespace varnel::uninstaller {

// The application's normal termination request.
class ApplicationTerminator {
public:
    virtual ~ApplicationTerminator() = default;
    virtual void requestTermination() = 0;
};

}  // namespace varnel::uninstaller

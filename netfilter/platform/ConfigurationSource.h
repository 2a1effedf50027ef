#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace varnel {

// The vendor configuration: a JSON object written by the main application.
using VendorConfiguration = nlohmann::json;

// The vendor configuration in `bytes`, or nothing unless they are one JSON
// object and nothing else (a NUL byte anywhere outside a string makes them
// no JSON text at all).
std::optional<VendorConfiguration> parseVendorConfiguration(std::string_view bytes);

// Hands out the current vendor configuration as an immutable snapshot. A new
// snapshot object means the configuration was replaced; the same object means
// it is unchanged, which lets callers keep what they derived from it.
// A null pointer means there is no configuration.
class ConfigurationSource {
public:
    virtual ~ConfigurationSource() = default;
    virtual std::shared_ptr<const VendorConfiguration> vendorConfiguration() const = 0;
};

// A configuration set by hand (replay, tests).
class FixedConfigurationSource final : public ConfigurationSource {
public:
    explicit FixedConfigurationSource(std::shared_ptr<const VendorConfiguration> configuration = nullptr)
        : configuration_(std::move(configuration))
    {
    }

    std::shared_ptr<const VendorConfiguration> vendorConfiguration() const override
    {
        std::lock_guard guard(mutex_);
        return configuration_;
    }

    void set(std::shared_ptr<const VendorConfiguration> configuration)
    {
        std::lock_guard guard(mutex_);
        configuration_ = std::move(configuration);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const VendorConfiguration> configuration_;
};

}  // namespace varnel

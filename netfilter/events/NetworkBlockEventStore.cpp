#include "events/NetworkBlockEventStore.h"

#include "json/JsonText.h"
#include "platform/DataDirectory.h"
#include "platform/FileIO.h"

namespace varnel {

NetworkBlockEventStore::NetworkBlockEventStore(std::filesystem::path dataDirectory)
    : file_(std::move(dataDirectory) / kEventFileName)
{
}

void NetworkBlockEventStore::append(const NetworkBlockEvent& event)
{
    std::lock_guard guard(lock_);
    createDirectories(file_.parent_path(), 0755);
    std::string out = "[";
    out += "{\"id\":";
    appendJsonString(out, event.id.uppercaseString());
    out += ",\"timestamp\":";
    appendJsonNumber(out, event.timestamp);
    out += ",\"host\":";
    appendJsonString(out, event.host, {true});
    out += ",\"reason\":";
    appendJsonString(out, event.reason);
    out += "}]";
    auto old = readWholeFile(file_);
    if (old.bytes && old.bytes->size() > 2) {
        out.pop_back();
        out += "," + old.bytes->substr(1);
    }
    writeFileAtomically(file_, out, 0644);
}

}  // namespace varnel

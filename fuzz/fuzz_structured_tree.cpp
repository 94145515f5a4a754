#include "platform/Json.h"
#include "platform/JsonScan.h"
#include "platform/PlistReader.h"
#include "previews/TreeValue.h"

#include <QByteArray>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Reads every node's texts once, without recursion: a hostile document nests deep.
void walk(const TreeValue &root)
{
    std::vector<const TreeValue *> pending{&root};
    while (!pending.empty()) {
        const TreeValue *node = pending.back();
        pending.pop_back();
        (void)node->key();
        (void)node->value();
        (void)node->type();
        for (const TreeValue &child : node->children())
            pending.push_back(&child);
    }
}

} // namespace

// A package's property lists and JSON documents are hostile: whatever parses becomes the structured
// preview's tree (keys sorted as the preview sorts them), and every node of the tree is read. The syntax
// scan that classifies files must accept exactly what the parser accepts, and see the same top keys.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<QJsonValue> json = Json::parse(bytes);
    const JsonScan::Shape shape = JsonScan::scan(bytes, 1 << 20);
    if (shape.valid != json.has_value())
        std::abort();
    if (json) {
        if (shape.object != json->isObject())
            std::abort();
        if (shape.object && shape.keys.size() != json->toObject().size())
            std::abort();
        walk(TreeValue::make(QStringLiteral("Root"), *json, true));
    }
    if (const std::optional<PlistValue> plist = PlistReader::parse(bytes))
        walk(TreeValue::make(QStringLiteral("Root"), *plist, true));
    return 0;
}

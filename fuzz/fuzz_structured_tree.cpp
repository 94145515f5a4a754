#include "formats/Json.h"
#include "formats/JsonScan.h"
#include "formats/PlistReader.h"
#include "previews/structured/TreeValue.h"

#include <QByteArray>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Budget of the trees made here: small enough that shared references reach it at once, so that its end
// ("…" in place of what is left out) is exercised on every input that would pass it.
constexpr std::int64_t budget = 100000;

// Makes and reads every node of the tree, its children made as opening them in the outline would
// make them, without recursion: a hostile document nests deep. A tree said to fit its budget has no
// value left out; none holds more nodes than its budget and the "…" rows.
template <typename Value> void walk(const Value &value)
{
    bool complete = false;
    const TreeValue root = TreeValue::make(QStringLiteral("Root"), value, true, &complete, {}, budget);
    std::vector<const TreeValue *> pending{&root};
    std::int64_t made = 0;
    while (!pending.empty()) {
        const TreeValue *node = pending.back();
        pending.pop_back();
        (void)node->key();
        (void)node->type();
        const bool leftOut = node->kind() == TreeValue::Kind::unknown && node->value() == QStringLiteral("…");
        if (leftOut && complete)
            std::abort();
        made += leftOut ? 0 : 1;
        const QList<TreeValue> &children = node->children();
        // One row per entry, or fewer with a "…" last in place of the rest.
        if (children.size() > node->count() ||
            (children.size() < node->count() &&
             (children.isEmpty() || children.last().value() != QStringLiteral("…"))))
            std::abort();
        for (const TreeValue &child : children)
            pending.push_back(&child);
    }
    if (made > budget)
        std::abort();
}

} // namespace

// A package's property lists and JSON documents are hostile: whatever parses becomes the structured
// preview's tree (keys sorted as the preview sorts them), and every node of the tree is made and read. The
// syntax scan that classifies files must accept exactly what the parser accepts, and see the same top keys.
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
        walk(*json);
    }
    if (const std::optional<PlistValue> plist = PlistReader::parse(bytes))
        walk(*plist);
    return 0;
}

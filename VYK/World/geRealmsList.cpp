// The realms list read from "realms.xml".
#include "VYK/World/geRealmsList.h"

#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/crXml.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsUtil.h"

namespace VYK {

namespace {

// Turns an XML file of realm entries into a list of realms whose folders exist on disk, and picks
// the default one. LoadFile drives a parser that calls CBReader for each element; the reader
// appends valid entries straight to the caller's list and remembers the default's id, which
// LoadFile turns into an index once parsing is done. GetDefaultRealm does this on a list of its
// own, while LoadList fills the shared g_list that the remaining functions look up, reset or mark.
QAR::DebugCategory g_realmsLog("realms_browser", 1);

struct Ids {
    QAR::StrID realm{"realm"}, defaultId{"default"}, name{"name"}, dir{"dir"}, desc{"desc"};
};
const Ids& GetIds() {
    static const Ids ids;
    return ids;
}

// Drops one trailing '/' before asking for the attributes, since ReadRealm passes folders that end
// in one. A failed query counts as not existing, and so does a plain file.
bool FolderExists(std::string folder) {
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    uint32_t attributes = 0;
    return !QAR::FSGetAttributes(attributes, folder.c_str()) && (attributes & QAR::FS::faDirectory);
}

// Fills the list from the elements of one file; a bad entry is logged and skipped, never stops it.
class CBReader : public QAR::IXmlReader {
public:
    CBReader(std::vector<RealmInfo>& list, std::string base) : m_list(list), m_base(std::move(base)) {}

    QAR::ErrorCat OnElementStart(QAR::IXmlElement& element) override {
        const Ids& ids = GetIds();
        if (element.GetNameID() == ids.realm) ReadRealm(element);
        else if (element.GetNameID() == ids.defaultId) m_default = QAR::StrID(element.GetAttributeString(ids.realm));
        return nullptr;
    }
    QAR::ErrorCat OnElementEnd(QAR::IXmlElement&) override { return nullptr; }

    // Complete only after the parse, as the default element may come before or after the realm it
    // names.
    const QAR::StrID& DefaultId() const { return m_default; }

private:
    void ReadRealm(QAR::IXmlElement& element) {
        const Ids& ids = GetIds();
        RealmInfo info;
        info.id = QAR::StrID(element.GetAttributeString(ids.name));
        const std::string dir = element.GetAttributeString(ids.dir);
        // With m_base "data", both "north" and "north/" give "data/north/". An empty dir would
        // give "data/", which can exist, so dir is tested before the folder is.
        info.folder = m_base + "/" + dir;
        if (info.folder.back() != '/') info.folder += '/';
        info.desc = element.GetAttributeString(ids.desc);
        if (info.id.IsEmpty()) QAR_LOG(g_realmsLog, "Realm name not set");
        else if (dir.empty()) QAR_LOG(g_realmsLog, "Realm directory not set");
        else if (!FolderExists(info.folder)) QAR_LOG(g_realmsLog, "Realm directory does not exist: %s", info.folder.c_str());
        else if (info.desc.empty()) QAR_LOG(g_realmsLog, "Realm description not set");
        else m_list.push_back(std::move(info));
    }

    std::vector<RealmInfo>& m_list;
    std::string m_base;
    QAR::StrID m_default;
};

RealmsList g_list;

}  // namespace

namespace RealmsBrowser {

bool LoadFile(const char* path, std::vector<RealmInfo>& list, int32_t& defaultIndex) {
    if (!QAR::FSExists(path)) {
        QAR_LOG(g_realmsLog, "Realms xml file does not exist: %s\n", path);
        return false;
    }
    std::string folder, name;
    QAR::SplitPath(path, folder, name);
    QAR::RCPtr<QAR::IBlock> block;
    if (QAR::ErrorCat err = QAR::FSOpen(block, path, QAR::OpenReadWhileWritten)) {
        QAR_LOG(g_realmsLog, "Error opening realms xml file: %s\n%s", path, err.Text());
        return false;
    }
    // Entries already in the list are not searched for the default: with 2 present and 3 added, a
    // default naming the second new one gives index 3.
    const size_t first = list.size();
    CBReader reader(list, folder);
    QAR::RCPtr<QAR::IXmlParser> parser = QAR::CreateXmlParser();
    if (QAR::ErrorCat err = parser->Parse(block.Get(), &reader)) {
        const char* text = parser->GetErrorText();
        QAR_LOG(g_realmsLog, "%s", err.Text());
        QAR_LOG(g_realmsLog, "Error parsing %s: (%d : %d) : %s\n", path, parser->GetErrorLine(),
                parser->GetErrorColumn(), text ? text : "");
        return false;
    }
    defaultIndex = 0;
    for (size_t i = first; i < list.size(); ++i) {
        if (list[i].id == reader.DefaultId()) {
            defaultIndex = int32_t(i);
            break;
        }
    }
    return true;
}

bool GetDefaultRealm(const char* path, RealmInfo& out) {
    std::vector<RealmInfo> list;
    int32_t index = 0;
    // A file without valid entries still loads with index 0, so the size test is what rejects it;
    // out is then left untouched.
    if (!LoadFile(path, list, index) || index < 0 || size_t(index) >= list.size()) return false;
    out = list[size_t(index)];
    return true;
}

RealmsList& GetList() { return g_list; }

// The pointer goes into the entries vector, so a later LoadList or ClearList can leave it
// dangling.
const RealmInfo* FindRealm(const QAR::StrID& id) {
    for (const RealmInfo& info : g_list.entries)
        if (info.id == id) return &info;
    return nullptr;
}

const RealmInfo* GetCurrentRealm() {
    const int32_t i = g_list.currentIndex;
    return i >= 0 && size_t(i) < g_list.entries.size() ? &g_list.entries[size_t(i)] : nullptr;
}

void ClearList() { g_list = RealmsList(); }

void MarkLoaded() {
    g_list.currentIndex = 0;
    g_list.loaded = true;
}

// Appends, so loading twice without ClearList duplicates entries. It leaves the loaded flag alone;
// MarkLoaded called afterwards sets the index back to 0.
bool LoadList(const char* path) { return LoadFile(path, g_list.entries, g_list.currentIndex); }

}  // namespace RealmsBrowser

}  // namespace VYK

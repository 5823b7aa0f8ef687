// Script class managers: what engine code asks about the script class tree in g_Classes (which
// classes exist, ancestry, class properties). CLuaClassManager reads the live tables on the main
// state (game lock); CLuaStaticClassManager keeps a snapshot of parents and ancestors that any
// thread may read without the script state.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "QAR/crStrID.h"

namespace VYK {

using ClassList = std::vector<QAR::StrID>;

class IClassEnum {
public:
    virtual ~IClassEnum() = default;
    virtual void OnClass(QAR::StrID classId) = 0;
};

class IClassManager {
public:
    virtual ~IClassManager() = default;
    // The class itself, or one of its ancestors (true for equal names even when not a class).
    virtual bool IsKindOf(QAR::StrID classId, QAR::StrID base) = 0;
    virtual bool IsKindOfAny(QAR::StrID classId, const ClassList& list) = 0;
    virtual bool HasAncestor(QAR::StrID classId, QAR::StrID base) = 0;
    virtual bool HasAnyAncestor(QAR::StrID classId, const ClassList& list) = 0;
    virtual void GetParents(QAR::StrID classId, ClassList& out) = 0;
    virtual void GetAncestors(QAR::StrID classId, ClassList& out) = 0;
    virtual bool IsClass(QAR::StrID classId) = 0;
    // "CObject" first, then every class ClassDescendants("CObject") names.
    virtual void EnumClasses(IClassEnum& visitor) = 0;
};

// Answers from the live class tables. Property reads go through metamethods, so inherited
// properties are seen; a script error inside one reads as nil. Values of unexpected types map to
// the neutral results: -1 for numbers, the empty text for strings.
class CLuaClassManager : public IClassManager {
public:
    bool IsKindOf(QAR::StrID classId, QAR::StrID base) override;
    bool IsKindOfAny(QAR::StrID classId, const ClassList& list) override;
    bool HasAncestor(QAR::StrID classId, QAR::StrID base) override;
    bool HasAnyAncestor(QAR::StrID classId, const ClassList& list) override;
    void GetParents(QAR::StrID classId, ClassList& out) override;
    void GetAncestors(QAR::StrID classId, ClassList& out) override;
    bool IsClass(QAR::StrID classId) override;
    void EnumClasses(IClassEnum& visitor) override;

    bool HasNumber(QAR::StrID classId, QAR::StrID key);
    bool HasString(QAR::StrID classId, QAR::StrID key);
    bool HasFunction(QAR::StrID classId, QAR::StrID key);
    // A number's value, a boolean as 1 or 0, anything else -1.
    int32_t GetInt(QAR::StrID classId, QAR::StrID key);
    // A string's text, anything else "".
    std::string GetString(QAR::StrID classId, QAR::StrID key);
};

// The process-wide live manager.
CLuaClassManager& GetLuaClassManager();

// A snapshot of parents and ancestors of every class the live manager enumerates, ordered by
// the numeric value of the class ids. Read-only after construction.
class CLuaStaticClassManager : public IClassManager, private IClassEnum {
public:
    CLuaStaticClassManager();
    bool IsKindOf(QAR::StrID classId, QAR::StrID base) override;
    bool IsKindOfAny(QAR::StrID classId, const ClassList& list) override;
    bool HasAncestor(QAR::StrID classId, QAR::StrID base) override;
    bool HasAnyAncestor(QAR::StrID classId, const ClassList& list) override;
    void GetParents(QAR::StrID classId, ClassList& out) override;
    void GetAncestors(QAR::StrID classId, ClassList& out) override;
    bool IsClass(QAR::StrID classId) override;
    void EnumClasses(IClassEnum& visitor) override;

private:
    struct Record {
        ClassList parents;
        ClassList ancestors;
    };
    void OnClass(QAR::StrID classId) override;
    const Record* Find(QAR::StrID classId) const;

    std::map<QAR::StrID, Record> m_classes;
    CLuaClassManager* m_building = nullptr;
};

// A new snapshot of the current class tree; null when it cannot be made.
CLuaStaticClassManager* CreateStaticClassManager();

}  // namespace VYK

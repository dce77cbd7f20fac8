#include "TestSupport.h"
#include "uTQDataLocate.h"
#include "uTQError.h"
#include "uTQKorvel.h"
#include "uTQUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <vector>

using korvel::test::ScratchDir;
using korvel::test::writeFile;

namespace {

TApplicationInfoOptions optionsFor(const ScratchDir &dir)
{
    TApplicationInfoOptions o;
    o.programFolder = dir.file("prog");
    o.tempFolder = dir.file("tmp");
    QDir().mkpath(o.programFolder);
    return o;
}

// A user manager whose current user the test chooses.
class FakeUserManager : public IUserManager {
public:
    explicit FakeUserManager(IUserItemPtr current) : m_current(std::move(current)) {}
    IIteratorPtr CreateIterator() override { return std::make_shared<TIterator>(nullptr); }
    int GetCurrentIndex() const override { return 0; }
    IUserItemPtr GetCurrentUser() const override { return m_current; }
    void SetCurrentIndex(int) override {}
    IUserItemPtr LoadCurrentUser() override { return m_current; }
    IUserItemPtr LoadUser(int) override { return m_current; }
    int GetCount() const override { return 0; }

private:
    IUserItemPtr m_current;
};

struct Loc {
    const char *id;
    bool save;
};

// A user with a configuration listing the given locations (no files involved).
IUserItemPtr makeUser(const QString &account, const std::vector<Loc> &locates)
{
    auto config = std::make_shared<TConfiguration>();
    for (const Loc &l : locates) {
        auto item = std::make_shared<TDATALocateItem>(l.id, QString("/srv/loc") + l.id, QString("loc") + l.id);
        item->SetSave(l.save);
        config->GetLocateList()->append(item);
    }
    auto user = std::make_shared<TUserItem>(0, "/users/" + account, account);
    user->SetConfiguration(config);
    return user;
}

QStringList ids(const IDATALocateItemsPtr &items, QString *saveId = nullptr)
{
    QStringList out;
    int saves = 0;
    IIteratorPtr it = items->CreateIterator();
    while (it->HasNext()) {
        auto l = std::dynamic_pointer_cast<IDATALocateItem>(it->Next());
        out << l->GetId();
        if (l->IsSave()) {
            ++saves;
            if (saveId)
                *saveId = l->GetId();
        }
    }
    EXPECT_EQ(saves, 1) << "exactly one location is the save location";
    return out;
}

class DataLocateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        info = MakeApplicationInfo(3, optionsFor(dir));
        manager = std::make_shared<TDATALocateManager>(info);
        info->SetDATALocateManager(manager);
    }
    void TearDown() override
    {
        info->SetUserManager(nullptr);
        info->SetDATALocateManager(nullptr);
    }
    void setCurrent(const IUserItemPtr &user)
    {
        manager->InsertDefaultLocate(user->GetConfiguration()->GetLocateList());
        info->SetUserManager(std::make_shared<FakeUserManager>(user));
    }

    ScratchDir dir;
    IApplicationInfoPtr info;
    std::shared_ptr<TDATALocateManager> manager;
};

} // namespace

TEST_F(DataLocateTest, DefaultLocationMadeAtCreation)
{
    const IDATALocateItemPtr def = manager->GetDefaultLocate();
    EXPECT_EQ(def->GetId(), "0");
    EXPECT_EQ(def->GetName(), "default");
    EXPECT_EQ(def->GetLocate(), info->GetDataFolder());
    EXPECT_TRUE(def->IsSave());
    EXPECT_TRUE(QFileInfo(info->GetDataFolder()).isDir());
    EXPECT_EQ(def->IsWritable(), CanWriteFolder(info->GetDataFolder()));
    EXPECT_TRUE(def->IsWritable());

    // The inserted default is a clone at the head of the list.
    auto list = std::make_shared<TInterfaceList>();
    list->append(std::make_shared<TDATALocateItem>("5", "/x", "x"));
    manager->InsertDefaultLocate(list);
    ASSERT_EQ(list->size(), 2);
    auto head = std::dynamic_pointer_cast<IDATALocateItem>(list->at(0));
    EXPECT_EQ(head->GetId(), "0");
    EXPECT_NE(head, def);
}

TEST(DataLocateManager, DataFolderThatCannotBeCreatedStopsStartUp)
{
    ScratchDir dir;
    TApplicationInfoOptions o = optionsFor(dir);
    ASSERT_TRUE(writeFile(dir.file("prog/DATA"), "a file where the folder should be"));
    IApplicationInfoPtr info = MakeApplicationInfo(3, o);
    try {
        TDATALocateManager manager(info);
        FAIL() << "no error raised";
    } catch (const TQError &e) {
        EXPECT_TRUE(e.Message().contains(info->GetDataFolder()));
    }
}

TEST_F(DataLocateTest, UserLocatesTable)
{
    struct Case {
        const char *what;
        std::vector<Loc> current;
        std::vector<Loc> user; // empty account: the user is the current user
        QStringList offered;
        QString save;
    };
    const Case cases[] = {
        {"user lists 2 (save) and 3", {{"1", false}, {"2", false}}, {{"2", true}, {"3", false}}, {"0", "2"}, "2"},
        {"user marks none", {{"1", false}, {"2", false}}, {{"1", false}, {"2", false}}, {"0", "1", "2"}, "0"},
        {"user marks both", {{"1", false}, {"2", false}}, {{"1", true}, {"2", true}}, {"0", "1", "2"}, "2"},
        {"current user marks 1", {{"1", true}, {"2", false}}, {}, {"0", "1", "2"}, "1"},
        {"user lists nothing", {{"1", true}}, {{"9", true}}, {"0"}, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IUserItemPtr current = makeUser("system", c.current);
        setCurrent(current);
        IUserItemPtr user = !c.user.empty() ? makeUser("taro", c.user) : nullptr;
        QString save;
        EXPECT_EQ(ids(manager->GetUserLocates(user), &save), c.offered);
        EXPECT_EQ(save, c.save);
        // The configurations' own locations keep their flags.
        auto first = std::dynamic_pointer_cast<IDATALocateItem>(current->GetConfiguration()->GetLocateList()->at(1));
        EXPECT_EQ(first->IsSave(), c.current.begin()->save);
    }
}

TEST_F(DataLocateTest, FindAndRemoveAreExactCase)
{
    IUserItemPtr current = makeUser("system", {{"A1", false}, {"2", false}});
    setCurrent(current);
    // "system" without attached locations offers its configuration's list.
    EXPECT_TRUE(manager->FindLocate("A1"));
    EXPECT_FALSE(manager->FindLocate("a1"));
    EXPECT_FALSE(manager->RemoveLocate("a1"));
    EXPECT_EQ(current->GetConfiguration()->GetLocateList()->size(), 3);
    EXPECT_TRUE(manager->RemoveLocate("A1"));
    EXPECT_EQ(current->GetConfiguration()->GetLocateList()->size(), 2);
    EXPECT_TRUE(current->GetConfiguration()->GetModified());

    // Another user searches only its attached locations.
    IUserItemPtr user = makeUser("taro", {{"2", true}});
    EXPECT_FALSE(manager->FindLocate("2", user));
    user->SetDATALocateItems(manager->GetUserLocates(user));
    ASSERT_TRUE(manager->FindLocate("2", user));
    EXPECT_EQ(user->GetSaveLocate()->GetId(), "2");
}

TEST_F(DataLocateTest, AddLocateRefusesDuplicatesAndGivesTheNextId)
{
    IUserItemPtr current = makeUser("system", {});
    setCurrent(current);
    const IConfigurationPtr config = current->GetConfiguration();

    IDATALocateItemPtr fresh = manager->CreateLocate();
    EXPECT_TRUE(fresh->GetId().isEmpty());
    EXPECT_FALSE(fresh->IsSave());
    EXPECT_FALSE(fresh->IsWritable());
    fresh->SetLocate("/srv/Share");
    fresh->SetName("share");
    EXPECT_EQ(manager->AddLocate(fresh), "1");
    EXPECT_TRUE(config->GetModified());

    struct Case {
        const char *what;
        QString id;
        QString folder;
    };
    const Case refused[] = {
        {"same folder, other case", "", "/SRV/share"},
        {"same id, other case", "1", "/srv/other"},
        {"default folder", "", info->GetDataFolder()},
        {"default id", "0", "/srv/third"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        std::dynamic_pointer_cast<IConfigurationEx>(config)->SetModified(false);
        auto dup = std::make_shared<TDATALocateItem>(c.id, c.folder, "dup");
        EXPECT_EQ(manager->AddLocate(dup), "");
        EXPECT_FALSE(config->GetModified());
        EXPECT_EQ(config->GetLocateList()->size(), 2);
        EXPECT_EQ(config->GetMaxLocateId(), 1);
    }
    EXPECT_EQ(manager->AddLocate(nullptr), "");
    EXPECT_EQ(manager->AddLocate(std::make_shared<TDATALocateItem>("", "/srv/next", "n")), "2");
}

TEST_F(DataLocateTest, SetSaveLocateMarksExactIdAndModifies)
{
    IUserItemPtr user = makeUser("taro", {{"1", true}, {"2", false}, {"20", false}});
    manager->SetSaveLocate("2", nullptr); // no user: nothing
    EXPECT_FALSE(user->GetConfiguration()->GetModified());
    manager->SetSaveLocate("2", user);
    EXPECT_TRUE(user->GetConfiguration()->GetModified());
    QStringList flags;
    for (const IInterfacePtr &e : *user->GetConfiguration()->GetLocateList())
        flags << (std::dynamic_pointer_cast<IDATALocateItem>(e)->IsSave() ? "1" : "0");
    EXPECT_EQ(flags, QStringList({"0", "1", "0"}));
}

TEST(DataLocateItem, CloneCopiesAllValues)
{
    TDATALocateItem item("7", "/srv/a", "a", true, true);
    IDATALocateItemPtr copy = item.Clone();
    EXPECT_EQ(copy->GetId(), "7");
    EXPECT_EQ(copy->GetLocate(), "/srv/a");
    EXPECT_EQ(copy->GetName(), "a");
    EXPECT_TRUE(copy->IsWritable());
    EXPECT_TRUE(copy->IsSave());
    copy->SetName("b");
    EXPECT_EQ(item.GetName(), "a");
}

TEST(DataLocateItem, LocationsReadFromConfigurationAreNotWritable)
{
    ScratchDir dir;
    QDir().mkpath(dir.file("share"));
    const QString user = dir.file("user.xml");
    ASSERT_TRUE(writeFile(user, QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><contents>"
                                        "<item id=\"7\" maxid=\"1\"><dat id=\"1\" name=\"s\" locate=\"%1\" "
                                        "issave=\"false\"/></item></contents></config>")
                                    .arg(dir.file("share"))
                                    .toUtf8()));
    IConfigurationPtr config = CreateConfiguration(user, korvel::test::configPath("CONFIG.XML"));
    ASSERT_TRUE(config->Load());
    ASSERT_EQ(config->GetLocateList()->size(), 1);
    auto read = std::dynamic_pointer_cast<IDATALocateItem>(config->GetLocateList()->at(0));
    ASSERT_TRUE(CanWriteFolder(read->GetLocate()));
    EXPECT_FALSE(read->IsWritable());
}

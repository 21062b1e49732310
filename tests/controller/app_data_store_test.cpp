// The application data store: where its folder is, that nothing is created
// until it is used, how the folder is made (0700, never through a link,
// failures reported), and the quit check with its question.
#include <gtest/gtest.h>

#include <QFile>
#include <QXmlStreamReader>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "controller/app_data_store.h"

namespace zev::test {
namespace {

namespace fs = std::filesystem;
using controller::AppDataStore;

// Sets an environment variable for one scope ("" with unset = true removes it).
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class DataStore : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::path(::testing::TempDir()) / ("datastore-" + std::to_string(getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        folder = (root / "data" / "RidadArudev").string();
    }
    void TearDown() override { fs::remove_all(root); }

    AppDataStore make(const std::string& where) {
        AppDataStore::Ui ui;
        ui.presentError = [this](const std::string& text) {
            errors.push_back(text);
            return errorDealtWith;
        };
        ui.quitAnyway = [this] {
            ++questions;
            return quitAnyway;
        };
        return AppDataStore(where, ui);
    }

    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    fs::path root;
    std::string folder;
    std::vector<std::string> errors;
    int questions = 0;
    bool errorDealtWith = false;
    bool quitAnyway = false;
};

TEST_F(DataStore, FolderIsTheUsersDataFolder) {
    {
        EnvVar x("XDG_DATA_HOME", "/srv/me/data");
        EnvVar h("HOME", "/home/me");
        EXPECT_EQ(AppDataStore::applicationSupportFolder(), "/srv/me/data/RidadArudev");
    }
    {
        EnvVar x("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
        EnvVar h("HOME", "/home/me");
        EXPECT_EQ(AppDataStore::applicationSupportFolder(), "/home/me/.local/share/RidadArudev");
    }
    {
        EnvVar x("XDG_DATA_HOME", std::nullopt);
        EnvVar h("HOME", std::nullopt);
        EXPECT_EQ(AppDataStore::applicationSupportFolder(), "");  // never a shared temporary folder
    }
}

TEST_F(DataStore, QuittingUnusedCreatesNothing) {
    AppDataStore store = make(folder);
    EXPECT_FALSE(store.hasContext());
    EXPECT_EQ(store.applicationShouldTerminate(), AppDataStore::Reply::TerminateNow);
    EXPECT_FALSE(store.hasContext());
    EXPECT_FALSE(fs::exists(root / "data"));
    EXPECT_TRUE(errors.empty());
}

TEST_F(DataStore, SaveMakesAPrivateFolderAndAStoreFile) {
    AppDataStore store = make(folder);
    ASSERT_TRUE(store.saveAction());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf((root / "data").string()), 0700u);  // a missing parent too
    const std::string file = folder + "/RidadArudev.xml";
    EXPECT_EQ(store.storePath(), file);
    EXPECT_EQ(modeOf(file), 0600u);
    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&f);
    ASSERT_TRUE(xml.readNextStartElement());
    EXPECT_EQ(xml.name().toString(), "store");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // A later store opens what was saved.
    AppDataStore again = make(folder);
    again.managedObjectContext();
    EXPECT_TRUE(errors.empty());
}

TEST_F(DataStore, ContextWithoutChangesQuitsAtOnce) {
    AppDataStore store = make(folder);
    store.managedObjectContext();
    EXPECT_TRUE(store.hasContext());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(fs::exists(store.storePath()));  // written by a save only
    EXPECT_EQ(store.applicationShouldTerminate(), AppDataStore::Reply::TerminateNow);
    EXPECT_EQ(questions, 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(DataStore, ChangesAreSavedOnQuitting) {
    AppDataStore store = make(folder);
    store.markChanged();
    EXPECT_EQ(store.applicationShouldTerminate(), AppDataStore::Reply::TerminateNow);
    EXPECT_TRUE(fs::exists(store.storePath()));
    EXPECT_FALSE(store.hasChanges());
    EXPECT_EQ(questions, 0);
}

TEST_F(DataStore, FolderThroughALinkIsNotFollowed) {
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(root / "data");
    fs::create_directory_symlink(elsewhere, folder);
    AppDataStore store = make(folder);
    EXPECT_FALSE(store.saveAction());
    ASSERT_EQ(errors.size(), 2u);  // the store could not be opened; the save failed
    EXPECT_NE(errors[0].find("link"), std::string::npos) << errors[0];
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(DataStore, FailuresAreReportedOnce) {
    fs::create_directories(root / "data");
    std::ofstream(folder) << "a file where the folder goes";
    AppDataStore store = make(folder);
    store.managedObjectContext();
    store.managedObjectContext();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("not a folder"), std::string::npos) << errors[0];

    // A file that is not a store.
    errors.clear();
    const std::string other = (root / "other" / "RidadArudev").string();
    fs::create_directories(other);
    std::ofstream(other + "/RidadArudev.xml") << "<html/>";
    AppDataStore wrong = make(other);
    wrong.managedObjectContext();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("not a store"), std::string::npos) << errors[0];

    // No user data folder at all.
    errors.clear();
    AppDataStore none = make("");
    EXPECT_FALSE(none.saveAction());
    EXPECT_FALSE(errors.empty());
}

TEST_F(DataStore, UnsavableChangesAskBeforeQuitting) {
    struct Case {
        const char* name;
        bool dealtWith;
        bool quitAnyway;
        AppDataStore::Reply reply;
        int questions;
    };
    const Case cases[] = {
            {"Cancel keeps running", false, false, AppDataStore::Reply::Cancel, 1},
            {"Quit anyway quits", false, true, AppDataStore::Reply::TerminateNow, 1},
            {"error dealt with cancels without asking", true, true, AppDataStore::Reply::Cancel, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "data");
        errors.clear();
        questions = 0;
        errorDealtWith = c.dealtWith;
        quitAnyway = c.quitAnyway;
        AppDataStore store = make(folder);
        store.markChanged();
        // The store file's place is taken by a folder: the save cannot replace it.
        fs::create_directories(store.storePath() + "/x");
        EXPECT_EQ(store.applicationShouldTerminate(), c.reply);
        EXPECT_EQ(questions, c.questions);
        EXPECT_EQ(errors.size(), 1u);
        EXPECT_TRUE(store.hasChanges());
    }
}

}  // namespace
}  // namespace zev::test

#include "controller/app_data_store.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zev::controller {
namespace {

const char* const kRoot = "store";

// Creates every missing folder of `path` (the last one included) with mode 0700.
bool makeParents(const std::string& path, std::string& error) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        struct stat st {};
        if (stat(part.c_str(), &st) == 0) continue;
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "Could not create the folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

AppDataStore::AppDataStore(std::string folder, Ui ui) : folder_(std::move(folder)), ui_(std::move(ui)) {}

std::string AppDataStore::applicationSupportFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + kFolderName;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share/" + kFolderName;
    return {};
}

std::string AppDataStore::storePath() const { return folder_.empty() ? std::string() : folder_ + "/" + kStoreFile; }

bool AppDataStore::makeFolder(std::string& error) const {
    if (folder_.empty()) {
        error = "There is no folder for the application's data (neither XDG_DATA_HOME nor HOME is set).";
        return false;
    }
    struct stat st {};
    if (lstat(folder_.c_str(), &st) != 0) {
        const auto slash = folder_.rfind('/');
        if (slash != std::string::npos && slash > 0 && !makeParents(folder_.substr(0, slash), error)) return false;
        // mkdir never follows a link at the last component.
        if (mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "Could not create the folder " + folder_ + ": " + std::strerror(errno);
            return false;
        }
        if (lstat(folder_.c_str(), &st) != 0) {
            error = "Could not create the folder " + folder_ + ": " + std::strerror(errno);
            return false;
        }
    }
    if (S_ISLNK(st.st_mode)) {
        error = "The data folder " + folder_ + " is a link; it is not followed.";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "The data folder " + folder_ + " is not a folder.";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = "The data folder " + folder_ + " belongs to another user.";
        return false;
    }
    return true;
}

bool AppDataStore::openStore(std::string& error) const {
    QFile f(QString::fromStdString(storePath()));
    if (!f.exists()) return true;  // a new store: written by the first save
    if (!f.open(QIODevice::ReadOnly)) {
        error = "Could not open the store " + storePath() + ": " + f.errorString().toStdString();
        return false;
    }
    QXmlStreamReader xml(&f);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String(kRoot)) {
        error = "The file " + storePath() + " is not a store of this application.";
        return false;
    }
    xml.skipCurrentElement();
    if (xml.hasError()) {
        error = "The store " + storePath() + " is damaged: " + xml.errorString().toStdString();
        return false;
    }
    return true;
}

void AppDataStore::managedObjectContext() {
    if (context_) return;
    context_ = true;
    std::string error;
    storeOpen_ = makeFolder(error) && openStore(error);
    if (!storeOpen_ && ui_.presentError) ui_.presentError(error);
}

void AppDataStore::markChanged() {
    managedObjectContext();
    changes_ = true;
}

bool AppDataStore::save(std::string& error) {
    if (!storeOpen_) {
        error = "The changes could not be saved: the store " + storePath() + " is not open.";
        return false;
    }
    // Written whole to a new file that then replaces the old one, so a failed
    // save leaves the last store as it was; a link in its place is replaced, not followed.
    QSaveFile f(QString::fromStdString(storePath()));
    if (!f.open(QIODevice::WriteOnly)) {
        error = "Could not save the store " + storePath() + ": " + f.errorString().toStdString();
        return false;
    }
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QXmlStreamWriter xml(&f);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(kRoot);
    xml.writeAttribute("version", "1");
    xml.writeEndElement();
    xml.writeEndDocument();
    if (xml.hasError() || !f.commit()) {
        error = "Could not save the store " + storePath() + ": " + f.errorString().toStdString();
        return false;
    }
    changes_ = false;
    return true;
}

bool AppDataStore::saveAction() {
    managedObjectContext();
    std::string error;
    if (save(error)) return true;
    if (ui_.presentError) ui_.presentError(error);
    return false;
}

AppDataStore::Reply AppDataStore::applicationShouldTerminate() {
    // Reads the field only: quitting never creates the store.
    if (!context_) return Reply::TerminateNow;
    if (!changes_) return Reply::TerminateNow;
    std::string error;
    if (save(error)) return Reply::TerminateNow;
    if (ui_.presentError && ui_.presentError(error)) return Reply::Cancel;
    if (ui_.quitAnyway && ui_.quitAnyway()) return Reply::TerminateNow;
    return Reply::Cancel;
}

}  // namespace zev::controller

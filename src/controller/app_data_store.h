// The application's data store: one XML store file, "RidadArudev.xml", in
// the folder "RidadArudev" of the user's data folder. Nothing in the client
// puts data into it; it is opened only when first asked for (the save
// action), and quitting saves it only when it was opened and has changes.
#pragma once

#include <functional>
#include <string>

namespace zev::controller {

class AppDataStore {
public:
    struct Ui {
        // Shows a failure; true when the user dealt with it (quitting is then cancelled).
        std::function<bool(const std::string& text)> presentError;
        // "Could not save changes while quitting. Quit anyway?": true for "Quit anyway".
        std::function<bool()> quitAnyway;
    };
    enum class Reply { TerminateNow, Cancel };

    static constexpr const char* kFolderName = "RidadArudev";
    static constexpr const char* kStoreFile = "RidadArudev.xml";

    // `folder`: the store folder ("" when the user has none; opening then fails and says so).
    AppDataStore(std::string folder, Ui ui);

    // $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share, then
    // "RidadArudev"; "" when neither is known.
    static std::string applicationSupportFolder();

    const std::string& folder() const { return folder_; }
    std::string storePath() const;

    // The context exists (it was asked for); reading this never creates it.
    bool hasContext() const { return context_; }
    // Creates the folder, opens the store and the context, on the first call only.
    // A store that cannot be opened is reported once; the context works without it.
    void managedObjectContext();
    // Marks unsaved changes in the context.
    void markChanged();
    bool hasChanges() const { return changes_; }

    // The save action: saves the context (creating it if needed); a failure is presented.
    bool saveAction();
    // The quit check: terminate now, or cancel.
    Reply applicationShouldTerminate();

private:
    // Makes the store folder: created 0700 when missing, never a link, the user's own.
    bool makeFolder(std::string& error) const;
    // Opens the store file when it exists (it must be a store).
    bool openStore(std::string& error) const;
    bool save(std::string& error);

    std::string folder_;
    Ui ui_;
    bool context_ = false;
    bool storeOpen_ = false;  // the coordinator has its store
    bool changes_ = false;
};

}  // namespace zev::controller

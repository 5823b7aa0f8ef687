// The application object: the engine's CGameApp (a game's application class derives from it), its
// initialisation with the application name and the per-user folders, the main run (boot, game,
// ending, shutdown) under the crash guard, the teardown, the critical-error handler that ends the
// process, and the choice of mouse cursor.
#pragma once

#include <string>

namespace VYK {

class GameState;
class GameSession;
class Realm;

// The mouse cursor's choice: the wait file while busy, else the override file when it is set,
// else the default file.
struct CursorChoice {
    bool busy = false;
    std::string waitFile = "Common/UI/waitcursor.tga";
    std::string overrideFile;
    std::string defaultFile = "Common/UI/cursor.tga";

    const std::string& Current() const;
};

class CGameApp {
public:
    CGameApp();
    // The teardown: tells the scripts, closes the log and releases the script state, the
    // translation table, the user folders, the root file system and the game state.
    virtual ~CGameApp();
    CGameApp(const CGameApp&) = delete;
    CGameApp& operator=(const CGameApp&) = delete;

    // Keeps the name, clears the user-folder and language names, prepares the error slots,
    // creates the per-user folders and opens the log; then this object is the application.
    virtual void Init(const char* appName);
    // The main run, through the crash guard unless a debugger is attached.
    virtual void Run();
    // Registers every script library (a game adds its own first).
    virtual void RegisterScriptFunctions();
    virtual GameState* CreateGameState();
    virtual GameSession* CreateGameSession();
    // A realm for a realm folder as the realm list names it; null when it cannot be made.
    virtual Realm* CreateRealm(const char* folder);

    // Cursor choice: the wait cursor while busy, else the override when set, else the default.
    void SetWaitCursor(bool busy);
    void SetUICursor(const char* file);
    void SetWaitCursorFile(const char* file);
    void SetAppCursor(const char* file);
    const std::string& GetCurrentCursorFile() const;

    GameState* GetGameState() const { return m_gameState; }
    // Keeps the state and publishes it as the process's game state.
    void SetGameState(GameState* state);
    // The process's one session pointer (g_pGameSession), which every subsystem reads.
    GameSession* GetGameSession() const;
    void SetGameSession(GameSession* session);

private:
    void ShowCurrentCursor();

    CursorChoice m_cursor;
    GameState* m_gameState = nullptr;
};

// The application object; null outside its life.
CGameApp* GetApp();
// The application name given to Init ("Solvara3 Demo" for this game).
std::string GetAppName();
// The language chosen at boot; empty before.
std::string GetAppLanguage();
void SetAppLanguage(const std::string& language);

// Creates the per-user folder (the registry's "AppName", else the application name, below the
// per-user application-data folder) and opens the log with "logs/" and "crashes/" inside it.
void CreateAppDataFolders();
// The realm parts the engine builds (terrain model, object map, A* pathfinder) as the realms'
// factories; the parts not built yet stay null and are skipped.
void InstallRealmParts();
// The main run: boot, then the game, the ending and the shutdown unless the quit flag was set
// during boot.
void GameAppMain();

// The pipeline's quit flag: set to stop the game (by the script function quit, a closed window).
bool IsQuitFlagSet();
void SetQuitFlag(bool on);
// The process's exit code after the main run: 0, 1 when boot found nothing that could run, or
// what the scripts handed to quit.
int GetAppExitCode();
void SetAppExitCode(int code);

// The developer switch (config.Developer).
bool IsDeveloperMode();

// The texts of the critical-error box: a bracketed text is translated as it is; any other text
// becomes the unspecified-error message whose code is the hash of the lower-case source file name
// (after its last '\' or '/') and the line. A translation the scripts cannot give falls back to
// the entry's own text, so the box is never empty.
struct CriticalErrorTexts {
    std::string caption;
    std::string message;
};
CriticalErrorTexts FormatCriticalError(const char* text, const char* file, int line);
// Shows the critical-error box, offers the crash-report page (only an http or https address,
// opened through xdg-open), closes the log and the root file system and ends the process with -1.
[[noreturn]] void OnCriticalError(const char* text, const char* file, int line);
// Installs OnCriticalError as the base library's critical-error handler, or removes it.
void InstallCriticalErrorHandler(bool on);
// A box with the caption, the text and one OK button; headless it is logged and answered at once.
void ShowMessageBox(const char* caption, const char* text);
// Whether a crash-report address may be opened: http:// or https:// followed by a host.
bool IsWebAddress(const char* url);

}  // namespace VYK

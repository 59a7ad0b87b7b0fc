#pragma once

// The website data folder of a network session, guarded before the engine opens it
// (shell/lifecycle/data_store.h), with this desktop's places for a working copy: the user's runtime folder,
// then the temporary folder. Working copies are kept until the process ends.

#include "shell/lifecycle/data_store.h"

#include <string>

namespace weft::gtk {

struct SessionFolders {
    StoreUse use = StoreUse::InPlace;
    // The folders the session is given (empty for an ephemeral session).
    std::string data_folder;
    std::string cache_folder;
    // Not Usable: the page's data is not kept this run.
    DataFolderState state = DataFolderState::Usable;
};

// Looks at the data folder of the application with this identifier before a session opens it, moves a
// corrupt cookie database (cookie_file) aside, and answers the folders the session is to use.
SessionFolders guard_session_folders(const std::string& identifier, const std::string& data_folder,
                                     const std::string& cache_folder, const std::string& cookie_file);

} // namespace weft::gtk

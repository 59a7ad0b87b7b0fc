#include "shell/gtk/data_store.h"

#include "shell/gtk/glib_ptr.h"

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>

namespace weft::gtk {

namespace {

using DateTimePtr = GHandle<GDateTime, g_date_time_unref>;

// The working copies of this run. They are of no use to a later run: they go when the process ends (the
// application ends through exit, which destroys this).
std::vector<ScratchFolder>& working_copies() {
    static std::vector<ScratchFolder> copies;
    return copies;
}

std::chrono::local_seconds local_now() {
    DateTimePtr now(g_date_time_new_now_local());
    using namespace std::chrono;
    year_month_day date{year{g_date_time_get_year(now.get())},
                        month{static_cast<unsigned>(g_date_time_get_month(now.get()))},
                        day{static_cast<unsigned>(g_date_time_get_day_of_month(now.get()))}};
    return local_days{date} + hours{g_date_time_get_hour(now.get())} +
           minutes{g_date_time_get_minute(now.get())} + seconds{g_date_time_get_second(now.get())};
}

} // namespace

SessionFolders guard_session_folders(const std::string& identifier, const std::string& data_folder,
                                     const std::string& cache_folder, const std::string& cookie_file) {
    std::string runtime_folder = g_get_user_runtime_dir();
    std::string copy_prefix = identifier + ".store-";
    // Only this running instance uses the runtime folder's copies: what is there was left by a run that did
    // not end. Cleared before this run makes its first.
    static bool cleared = false;
    if (!std::exchange(cleared, true)) {
        remove_left_scratch_folders(runtime_folder, copy_prefix);
    }

    StoreRequest request;
    request.data_folder = data_folder;
    request.cache_folder = cache_folder;
    request.cookie_file = cookie_file;
    // A cache kept inside the data folder is not part of the store.
    std::filesystem::path cache(cache_folder);
    if (cache.parent_path() == std::filesystem::path(data_folder)) {
        request.leave_out.push_back(cache.filename().string());
    }
    request.copy_places = {runtime_folder, g_get_tmp_dir()};
    request.copy_prefix = copy_prefix;
    request.now = local_now();

    PreparedStore prepared = prepare_store(request, system_folder_probe());
    if (prepared.scratch) {
        working_copies().push_back(std::move(*prepared.scratch));
    }
    return SessionFolders{prepared.use, std::move(prepared.data_folder), std::move(prepared.cache_folder),
                          prepared.state};
}

} // namespace weft::gtk

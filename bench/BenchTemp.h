// Where the benchmarks write: a fresh folder under TMPDIR (or the system's
// temporary folder) that is removed when the program ends, and a folder of
// the build tree for large media kept between runs.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace benchtmp {

class Folders
{
public:
    ~Folders()
    {
        std::error_code ec;
        for (const std::string& dir : m_lst)
            std::filesystem::remove_all(dir, ec);
    }
    std::string Make(const std::string& strTag)
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / ("olvar-bench-" + strTag + "-XXXXXX")).string();
        if (!mkdtemp(&tmpl[0]))
            return std::string();
        std::lock_guard<std::mutex> lk(m_mtx);
        m_lst.push_back(tmpl);
        return tmpl;
    }

private:
    std::mutex m_mtx;
    std::vector<std::string> m_lst;
};

// A new empty folder, removed at exit; "" when none can be made.
inline std::string TempFolder(const std::string& strTag)
{
    static Folders folders;
    return folders.Make(strTag);
}

// The folder for media that is slow to make; created when missing.
inline std::string CacheFolder()
{
#ifdef OLVAR_BENCH_CACHE_DIR
    std::string dir = OLVAR_BENCH_CACHE_DIR;
#else
    static std::string dir = TempFolder("cache");
#endif
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

}  // namespace benchtmp

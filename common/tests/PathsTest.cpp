#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "common/Paths.h"

TEST(Paths, FilesAreFoundWhateverTheirLetterCaseExactMatchFirst) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("paths_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string folder = IncludeTrailingSlash(dir.string());
    EXPECT_EQ(FindFileIgnoringCase(folder, "Dbcourier.INI"), folder + "Dbcourier.INI");
    std::ofstream(folder + "dbcourier.ini") << "";
    EXPECT_EQ(FindFileIgnoringCase(folder, "Dbcourier.INI"), folder + "dbcourier.ini");
    std::ofstream(folder + "Dbcourier.INI") << "";
    EXPECT_EQ(FindFileIgnoringCase(folder, "Dbcourier.INI"), folder + "Dbcourier.INI");
    std::filesystem::remove_all(dir);
}

TEST(Paths, ProgramFolderEndsWithSlash) {
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(IncludeTrailingSlash("a"), "a/");
    EXPECT_EQ(IncludeTrailingSlash("a/"), "a/");
}

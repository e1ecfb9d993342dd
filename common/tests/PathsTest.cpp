/*
 * Checks the case-insensitive path lookup and the folder helpers against real files. Each test
 * works in a temporary folder named after the process id, so two runs at once do not share files,
 * and removes that folder at the end.
 */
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
    // With no file there yet, the name comes back as given, joined to the folder.
    EXPECT_EQ(FindFileIgnoringCase(folder, "Dbcourier.INI"), folder + "Dbcourier.INI");
    std::ofstream(folder + "dbcourier.ini") << "";
    // Only a lower-case file exists, so it is found despite the different letter case.
    EXPECT_EQ(FindFileIgnoringCase(folder, "Dbcourier.INI"), folder + "dbcourier.ini");
    std::ofstream(folder + "Dbcourier.INI") << "";
    // Once a file with exactly the asked name exists, it wins over the other case variant.
    EXPECT_EQ(FindFileIgnoringCase(folder, "Dbcourier.INI"), folder + "Dbcourier.INI");
    std::filesystem::remove_all(dir);
}

TEST(Paths, ProgramFolderEndsWithSlash) {
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // A slash is added only when the text does not already end in one.
    EXPECT_EQ(IncludeTrailingSlash("a"), "a/");
    EXPECT_EQ(IncludeTrailingSlash("a/"), "a/");
}

TEST(Paths, EveryNameOfARelativePathIsFoundWhateverItsLetterCase) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("paths_rel_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "Transfer" / "OZ");
    std::ofstream((dir / "Transfer" / "OZ" / "ozdata.bin").string()) << "";
    const std::string folder = IncludeTrailingSlash(dir.string());
    EXPECT_EQ(FindPathIgnoringCase(folder, "transfer/oz/OzData.Bin"),
              folder + "Transfer/OZ/ozdata.bin");
    // A name that is not there stays as given; the folders before it are still found.
    EXPECT_EQ(FindPathIgnoringCase(folder, "transfer/VantexData.CSV"),
              folder + "Transfer/VantexData.CSV");
    // When the first folder is missing, nothing below it can be matched, so the whole relative
    // path stays as given.
    EXPECT_EQ(FindPathIgnoringCase(folder, "nothere/oz/OzData.Bin"), folder + "nothere/oz/OzData.Bin");
    std::filesystem::remove_all(dir);
}

// The engine's file system: the scene library's own, behind a forwarding layer
// whose working directory is rooted at the installed package folder. Relative
// names are looked up in the archives mounted with the package (up to
// SealPackageArchives), then in the package folder on disk, then in archives
// mounted later (downloads), so a download never hides a file of the package.
#pragma once
#include <string>

#include "engine/irr.h"

namespace irr::io {

class CEngineFileSystem : public IFileSystem {
 public:
  // Takes its own reference to inner. packagePath: the installed package folder.
  CEngineFileSystem(IFileSystem* inner, const path& packagePath);
  ~CEngineFileSystem() override;

  // Archives mounted from now on are searched after the package folder.
  void SealPackageArchives();
  const path& packagePath() const { return package_; }

  IReadFile* createAndOpenFile(const path& filename) override;
  IReadFile* createMemoryReadFile(void* memory, s32 len, const path& fileName, bool deleteWhenDropped) override;
  IReadFile* createLimitReadFile(const path& fileName, IReadFile* alreadyOpenedFile, long pos, long areaSize) override;
  IWriteFile* createMemoryWriteFile(void* memory, s32 len, const path& fileName, bool deleteWhenDropped) override;
  IWriteFile* createAndWriteFile(const path& filename, bool append = false) override;
  bool addFileArchive(const path& filename, bool ignoreCase = true, bool ignorePaths = true,
                      E_FILE_ARCHIVE_TYPE archiveType = EFAT_UNKNOWN, const core::stringc& password = "",
                      IFileArchive** retArchive = 0) override;
  bool addFileArchive(IReadFile* file, bool ignoreCase = true, bool ignorePaths = true,
                      E_FILE_ARCHIVE_TYPE archiveType = EFAT_UNKNOWN, const core::stringc& password = "",
                      IFileArchive** retArchive = 0) override;
  bool addFileArchive(IFileArchive* archive) override;
  u32 getFileArchiveCount() const override { return inner_->getFileArchiveCount(); }
  bool removeFileArchive(u32 index) override;
  bool removeFileArchive(const path& filename) override;
  bool removeFileArchive(const IFileArchive* archive) override;
  bool moveFileArchive(u32 sourceIndex, s32 relative) override { return inner_->moveFileArchive(sourceIndex, relative); }
  IFileArchive* getFileArchive(u32 index) override { return inner_->getFileArchive(index); }
  void addArchiveLoader(IArchiveLoader* loader) override { inner_->addArchiveLoader(loader); }
  u32 getArchiveLoaderCount() const override { return inner_->getArchiveLoaderCount(); }
  IArchiveLoader* getArchiveLoader(u32 index) const override { return inner_->getArchiveLoader(index); }
  const path& getWorkingDirectory() override;
  bool changeWorkingDirectoryTo(const path& newDirectory) override;
  path getAbsolutePath(const path& filename) const override;
  path getFileDir(const path& filename) const override { return inner_->getFileDir(filename); }
  path getFileBasename(const path& filename, bool keepExtension = true) const override {
    return inner_->getFileBasename(filename, keepExtension);
  }
  path& flattenFilename(path& directory, const path& root = "/") const override {
    return inner_->flattenFilename(directory, root);
  }
  path getRelativeFilename(const path& filename, const path& directory) const override {
    return inner_->getRelativeFilename(filename, directory);
  }
  IFileList* createFileList() override { return inner_->createFileList(); }
  IFileList* createEmptyFileList(const io::path& p, bool ignoreCase, bool ignorePaths) override {
    return inner_->createEmptyFileList(p, ignoreCase, ignorePaths);
  }
  EFileSystemType setFileListSystem(EFileSystemType listType) override;
  bool existFile(const path& filename) const override;
  IXMLReader* createXMLReader(const path& filename) override;
  IXMLReader* createXMLReader(IReadFile* file) override { return inner_->createXMLReader(file); }
  IXMLReaderUTF8* createXMLReaderUTF8(const path& filename) override;
  IXMLReaderUTF8* createXMLReaderUTF8(IReadFile* file) override { return inner_->createXMLReaderUTF8(file); }
  IXMLWriter* createXMLWriter(const path& filename) override;
  IXMLWriter* createXMLWriter(IWriteFile* file) override { return inner_->createXMLWriter(file); }
  IAttributes* createEmptyAttributes(video::IVideoDriver* driver = 0) override {
    return inner_->createEmptyAttributes(driver);
  }

  // The native working directory for a requested one (what getWorkingDirectory answers).
  static path WorkingDirectoryFor(const path& packagePath, const path& requested);

 private:
  static bool StandsAlone(const path& p);
  path onDisk(const path& filename) const;
  IFileSystem* inner_;
  path package_, requested_, working_;
  EFileSystemType listType_ = FILESYSTEM_NATIVE;
  u32 packageArchives_ = ~0u;
};

}  // namespace irr::io

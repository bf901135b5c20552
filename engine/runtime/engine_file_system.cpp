/*
 * Wraps the library's file system so that names resolve against the package folder, and decides
 * the order in which archives and the disk are searched. Most path-taking calls go through onDisk,
 * which joins a relative name to the working directory. Opening a file walks the mounted archives
 * by index, with packageArchives_ marking where the disk lookup comes in. That count must follow
 * archive removals, so the removal overloads pass through the index version when they find a
 * match. Other work is forwarded to the inner file system, to which this object holds a reference.
 */
#include "engine/runtime/engine_file_system.h"

#include <sys/stat.h>

#include "engine/runtime/engine_util.h"
#include "engine/runtime/irr_factories.h"

namespace irr::io {

CEngineFileSystem::CEngineFileSystem(IFileSystem* inner, const path& packagePath) : inner_(inner), package_(packagePath) {
  inner_->grab();
}

CEngineFileSystem::~CEngineFileSystem() { inner_->drop(); }

// Until this is called the count is ~0u, which makes every mounted archive rank before the disk.
// Call it once the package's own archives are mounted.
void CEngineFileSystem::SealPackageArchives() { packageArchives_ = inner_->getFileArchiveCount(); }

// A leading slash or a colon anywhere makes a name absolute, so "C:\data" stands alone. A leading
// backslash does not, and such a name is joined to the working directory.
bool CEngineFileSystem::StandsAlone(const path& p) {
  return (p.size() > 0 && p[0] == '/') || p.findFirst(':') >= 0;
}

path CEngineFileSystem::WorkingDirectoryFor(const path& packagePath, const path& requested) {
  path dir = packagePath;
  if (requested.size() > 0) {
    if (StandsAlone(requested))
      dir = requested;
    else
      ZuEngine::JoinPathSegment(dir, requested);
  }
  dir.replace('\\', '/');
  // Cut at the first zero character.
  path cut(dir.c_str());
  return cut;
}

// In native mode the path is rebuilt on each call into working_, so the returned reference changes
// content after a later directory change and another call. In virtual mode the inner file system
// answers alone.
const path& CEngineFileSystem::getWorkingDirectory() {
  if (listType_ == FILESYSTEM_VIRTUAL) return inner_->getWorkingDirectory();
  working_ = WorkingDirectoryFor(package_, requested_);
  return working_;
}

bool CEngineFileSystem::changeWorkingDirectoryTo(const path& newDirectory) {
  if (listType_ == FILESYSTEM_VIRTUAL) return inner_->changeWorkingDirectoryTo(newDirectory);
  // The request is only remembered, without checking that the folder exists, and takes effect at
  // the next lookup. The native path returns false although the request is kept, so the result
  // does not tell whether it was stored.
  requested_ = newDirectory;
  return false;
}

EFileSystemType CEngineFileSystem::setFileListSystem(EFileSystemType listType) {
  listType_ = listType;
  return inner_->setFileListSystem(listType);
}

path CEngineFileSystem::onDisk(const path& filename) const {
  if (StandsAlone(filename)) return filename;
  // The cast is needed because getWorkingDirectory refreshes working_ and so is not const.
  path full = const_cast<CEngineFileSystem*>(this)->getWorkingDirectory();
  ZuEngine::JoinPathSegment(full, filename);
  return full;
}

path CEngineFileSystem::getAbsolutePath(const path& filename) const { return inner_->getAbsolutePath(onDisk(filename)); }

namespace {
bool IsFile(const path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

// With a count sealed at 2 and three archives mounted, the order is archive 0, archive 1, the
// disk, then archive 2. The caller owns the returned file and must drop it; null means no place
// had it.
IReadFile* CEngineFileSystem::createAndOpenFile(const path& filename) {
  const u32 count = inner_->getFileArchiveCount();
  // Limits the boundary to the archives really mounted, which also turns the unsealed ~0u into all
  // of them.
  const u32 own = packageArchives_ < count ? packageArchives_ : count;
  for (u32 i = 0; i < own; ++i)
    if (IReadFile* f = inner_->getFileArchive(i)->createAndOpenFile(filename)) return f;
  const path disk = onDisk(filename);
  if (IsFile(disk))
    if (IReadFile* f = createReadFile(disk)) return f;
  for (u32 i = own; i < count; ++i)
    if (IReadFile* f = inner_->getFileArchive(i)->createAndOpenFile(filename)) return f;
  return nullptr;
}

// The search order does not matter for a yes or no answer, so all archives are asked before the
// disk. Only their file lists are consulted and nothing is opened.
bool CEngineFileSystem::existFile(const path& filename) const {
  const u32 count = inner_->getFileArchiveCount();
  for (u32 i = 0; i < count; ++i)
    if (inner_->getFileArchive(i)->getFileList()->findFile(filename) >= 0) return true;
  return IsFile(onDisk(filename));
}

IReadFile* CEngineFileSystem::createMemoryReadFile(void* memory, s32 len, const path& fileName, bool del) {
  return inner_->createMemoryReadFile(memory, len, fileName, del);
}

IReadFile* CEngineFileSystem::createLimitReadFile(const path& fileName, IReadFile* file, long pos, long size) {
  return inner_->createLimitReadFile(fileName, file, pos, size);
}

IWriteFile* CEngineFileSystem::createMemoryWriteFile(void* memory, s32 len, const path& fileName, bool del) {
  return inner_->createMemoryWriteFile(memory, len, fileName, del);
}

IWriteFile* CEngineFileSystem::createAndWriteFile(const path& filename, bool append) {
  return inner_->createAndWriteFile(onDisk(filename), append);
}

bool CEngineFileSystem::addFileArchive(const path& filename, bool ignoreCase, bool ignorePaths,
                                       E_FILE_ARCHIVE_TYPE type, const core::stringc& password, IFileArchive** ret) {
  // An archive of the package is opened from the package folder; any other
  // name goes to the library as it is.
  const path disk = onDisk(filename);
  if (IsFile(disk)) {
    IReadFile* file = createReadFile(disk);
    if (!file) return false;
    const bool ok = inner_->addFileArchive(file, ignoreCase, ignorePaths, type, password, ret);
    file->drop();
    return ok;
  }
  // A name not found on disk is looked up through the normal search, so an archive stored inside a
  // mounted archive can be mounted too.
  if (IReadFile* file = createAndOpenFile(filename)) {
    const bool ok = inner_->addFileArchive(file, ignoreCase, ignorePaths, type, password, ret);
    file->drop();
    return ok;
  }
  return false;
}

bool CEngineFileSystem::addFileArchive(IReadFile* file, bool ignoreCase, bool ignorePaths, E_FILE_ARCHIVE_TYPE type,
                                       const core::stringc& password, IFileArchive** ret) {
  return inner_->addFileArchive(file, ignoreCase, ignorePaths, type, password, ret);
}

bool CEngineFileSystem::addFileArchive(IFileArchive* archive) { return inner_->addFileArchive(archive); }

namespace {
// Keeps the package's archive count right when an archive before it goes.
void OneFewer(u32& packageArchives, u32 index) {
  // With a sealed count of 2, removing index 0 leaves 1, while removing index 2 changes nothing.
  // The unsealed value ~0u must stay as it is, or it would stop meaning "not sealed".
  if (packageArchives != ~0u && index < packageArchives) --packageArchives;
}
}  // namespace

bool CEngineFileSystem::removeFileArchive(u32 index) {
  // The count changes only after the inner removal succeeds, so a failed call leaves the search
  // order untouched.
  if (!inner_->removeFileArchive(index)) return false;
  OneFewer(packageArchives_, index);
  return true;
}

bool CEngineFileSystem::removeFileArchive(const path& filename) {
  for (u32 i = 0; i < inner_->getFileArchiveCount(); ++i) {
    // The stored path is compared with the name both as given and made absolute, since either form
    // may have been used for mounting.
    if (inner_->getFileArchive(i)->getFileList()->getPath() == filename ||
        inner_->getFileArchive(i)->getFileList()->getPath() == getAbsolutePath(filename))
      return removeFileArchive(i);
  }
  return inner_->removeFileArchive(filename);
}

bool CEngineFileSystem::removeFileArchive(const IFileArchive* archive) {
  for (u32 i = 0; i < inner_->getFileArchiveCount(); ++i)
    if (inner_->getFileArchive(i) == archive) return removeFileArchive(i);
  return false;
}

IXMLReader* CEngineFileSystem::createXMLReader(const path& filename) {
  IReadFile* f = createAndOpenFile(filename);
  if (!f) return nullptr;
  IXMLReader* r = inner_->createXMLReader(f);
  // Gives up the reference from createAndOpenFile; the caller receives only the reader.
  f->drop();
  return r;
}

IXMLReaderUTF8* CEngineFileSystem::createXMLReaderUTF8(const path& filename) {
  IReadFile* f = createAndOpenFile(filename);
  if (!f) return nullptr;
  IXMLReaderUTF8* r = inner_->createXMLReaderUTF8(f);
  f->drop();
  return r;
}

IXMLWriter* CEngineFileSystem::createXMLWriter(const path& filename) {
  IWriteFile* f = createAndWriteFile(filename);
  if (!f) return nullptr;
  IXMLWriter* w = inner_->createXMLWriter(f);
  f->drop();
  return w;
}

}  // namespace irr::io

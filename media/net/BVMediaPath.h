// Folder listing for a file browser: local folders, SMB shares (smb://),
// WebDAV folders (wdav://) and cloud-drive folders (alip://). Entries:
// "path:NAME" for folders, "file:NAMEsize:BYTES" for media files; cloud
// entries add "fdid:ID"; folder-only modes give bare names. Lists of three
// or more entries are sorted byte-wise (the cloud list is not sorted).
#pragma once

#include <string>
#include <vector>

class CCloudClient;

typedef std::vector<std::string> BVPathList;

BVPathList ListTopFolder(const char* pUrl, CCloudClient* pCloud);
BVPathList ListSubFolders(const char* pUrl, const char* pFolder, bool bMediaOnly, CCloudClient* pCloud);
BVPathList ListFolderFiles(const char* pUrl, const char* pFolder, CCloudClient* pCloud);
bool HasMediaFiles(const std::string& strPath);
BVPathList ListSmbFolder(const char* pUrl, bool bFolderOnly, int* pError = nullptr);
BVPathList ListWebdavFolder(const char* pUrl, bool bFolderOnly);
BVPathList ListCloudFolder(const char* pFolder, bool bFolderOnly, CCloudClient* pCloud);

// Whether the extension (from the last '.', dot included) occurs in the media filter.
bool PassesMediaFilter(const std::string& strName, bool bLowerCase);

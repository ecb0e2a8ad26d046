// Routes of the metadata connection, exactly as the server names them.
#pragma once

namespace tarvo {

constexpr const char* kRouteConnect = "sconnector.entryHandler.connect";
constexpr const char* kRouteCreateDir = "netDrive.fileHandler.createDir";
constexpr const char* kRouteDeleteByIds = "netDrive.fileHandler.deleteByIds";
constexpr const char* kRouteRename = "netDrive.fileHandler.rename";
constexpr const char* kRouteMove = "netDrive.fileHandler.move";
constexpr const char* kRouteUploadsCompleted = "netDrive.fileHandler.sendUploadsCompletedMessage";
constexpr const char* kRouteLockFile = "netDrive.fileHandler.lockFile";
constexpr const char* kRouteUnLockFile = "netDrive.fileHandler.unLockFile";
constexpr const char* kRouteGetRedisFileModifyTime = "netDrive.fileExHandler.getRedisFileModifyTime";
constexpr const char* kRouteGetAllTouchedItemsByFolder =
    "netDrive.fileHandler.getAllTouchedItemsByFolder";
// The one push route the server sends.
constexpr const char* kPushRouteMessage = "onMessage";

}  // namespace tarvo

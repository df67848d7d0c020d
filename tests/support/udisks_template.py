'''A stand-in for the desktop's disk service (udisks) on a test's own bus, for python3-dbusmock.

The object manager at /org/freedesktop/UDisks2 answers GetManagedObjects; block devices, their file
systems and their drives carry the service's object layout and property types (byte arrays with a
terminating NUL for device nodes, an array of them for mount points). Tests add and remove devices,
change their mount points and choose what a mount answers through the mock interface below; each
change goes out as the service's own signals.
'''

import time

import dbus

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

BLOCK = 'org.freedesktop.UDisks2.Block'
FILESYSTEM = 'org.freedesktop.UDisks2.Filesystem'
DRIVE = 'org.freedesktop.UDisks2.Drive'


def load(mock, parameters):
    mock.mount_answers = {}
    mock.mount_delay = 0
    mock.volumes_added = 0
    # The volumes a (re)started service finds at its start: there before it answers, never announced.
    for volume in parameters.get('volumes', []):
        AddVolume(mock, *volume, False)


def block_path(name):
    return '/org/freedesktop/UDisks2/block_devices/' + name


def drive_path(name):
    return '/org/freedesktop/UDisks2/drives/' + name


def byte_string(text):
    data = text.encode('utf-8', 'surrogateescape') + b'\0'
    return dbus.Array([dbus.Byte(b) for b in data], signature='y')


def byte_strings(texts):
    return dbus.Array([byte_string(t) for t in texts], signature='ay')


def set_mount_points(obj, points):
    obj.UpdateProperties(FILESYSTEM, {'MountPoints': byte_strings(points)})


def mount(obj, options):
    time.sleep(obj.object_manager.mount_delay)
    answer = obj.object_manager.mount_answers.get(obj.path, ('', 'org.freedesktop.UDisks2.Error.Failed',
                                                            'No answer set'))
    point, error_name, message = answer
    if error_name:
        raise dbus.exceptions.DBusException(message, name=error_name)
    set_mount_points(obj, [point])
    return point


@dbus.service.method(MOCK_IFACE, in_signature='sssassbbbsbbbasb', out_signature='')
def AddVolume(self, name, label, device, mount_points, usage, hint_system, hint_ignore, filesystem,
              connection_bus, removable, media_removable, optical, media_compatibility, announce):
    '''A drive `name` with one block device `name`: its file system when `filesystem`. The n-th
    device added has the device number 8:n.'''
    self.volumes_added += 1
    self.AddObject(drive_path(name), DRIVE, {
        'Vendor': dbus.String('Garmin'),
        'Model': dbus.String('Drive ' + name),
        'Removable': dbus.Boolean(removable),
        'MediaRemovable': dbus.Boolean(media_removable),
        'MediaAvailable': dbus.Boolean(True),
        'Optical': dbus.Boolean(optical),
        'Ejectable': dbus.Boolean(removable),
        'ConnectionBus': dbus.String(connection_bus),
        'MediaCompatibility': dbus.Array(media_compatibility, signature='s'),
        'Size': dbus.UInt64(8 << 30),
    }, [])
    self.AddObject(block_path(name), BLOCK, {
        'Device': byte_string(device),
        'PreferredDevice': byte_string(device),
        'Symlinks': byte_strings([]),
        'DeviceNumber': dbus.UInt64((8 << 8) + self.volumes_added),
        'Size': dbus.UInt64(8 << 30),
        'IdUsage': dbus.String(usage),
        'IdType': dbus.String('vfat' if usage == 'filesystem' else ''),
        'IdLabel': dbus.String(label),
        'IdUUID': dbus.String('1234-ABCD'),
        'Drive': dbus.ObjectPath(drive_path(name)),
        'HintSystem': dbus.Boolean(hint_system),
        'HintIgnore': dbus.Boolean(hint_ignore),
        'HintAuto': dbus.Boolean(True),
        'ReadOnly': dbus.Boolean(False),
    }, [])
    block = mockobject.objects[block_path(name)]
    if filesystem:
        block.AddProperties(FILESYSTEM, {'MountPoints': byte_strings(mount_points), 'Size': dbus.UInt64(8 << 30)})
        block.AddMethod(FILESYSTEM, 'Mount', 'a{sv}', 's', mount)
        block.AddMethod(FILESYSTEM, 'Unmount', 'a{sv}', '', '')
    if announce:
        block.object_manager_emit_added(drive_path(name))
        block.object_manager_emit_added(block_path(name))


@dbus.service.method(MOCK_IFACE, in_signature='ssas', out_signature='')
def AddMedium(self, name, label, mount_points):
    '''A file system comes to the block device `name`, known without one (a card put into a reader, a
    volume probed late): the block's properties change, then the service announces the file system's
    interface alone.'''
    block = mockobject.objects[block_path(name)]
    block.UpdateProperties(BLOCK, {
        'IdUsage': dbus.String('filesystem'),
        'IdType': dbus.String('vfat'),
        'IdLabel': dbus.String(label),
    })
    properties = {'MountPoints': byte_strings(mount_points), 'Size': dbus.UInt64(8 << 30)}
    block.AddProperties(FILESYSTEM, properties)
    block.AddMethod(FILESYSTEM, 'Mount', 'a{sv}', 's', mount)
    block.AddMethod(FILESYSTEM, 'Unmount', 'a{sv}', '', '')
    self.EmitSignal('org.freedesktop.DBus.ObjectManager', 'InterfacesAdded', 'oa{sa{sv}}',
                    [dbus.ObjectPath(block_path(name)), {FILESYSTEM: properties}])


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def RemoveVolume(self, name):
    for path in (block_path(name), drive_path(name)):
        interfaces = list(mockobject.objects[path].props.keys())
        self.EmitSignal('org.freedesktop.DBus.ObjectManager', 'InterfacesRemoved', 'oas',
                        [dbus.ObjectPath(path), interfaces])
        self.RemoveObject(path)


@dbus.service.method(MOCK_IFACE, in_signature='sas', out_signature='')
def SetMountPoints(self, name, points):
    set_mount_points(mockobject.objects[block_path(name)], points)


@dbus.service.method(MOCK_IFACE, in_signature='ssss', out_signature='')
def SetMountAnswer(self, name, point, error_name, message):
    '''What Mount of `name` answers: `point` (and it is mounted there), or the error.'''
    self.mount_answers[block_path(name)] = (point, error_name, message)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='u')
def MountCalls(self, name):
    return len(mockobject.objects[block_path(name)].GetMethodCalls('Mount'))


@dbus.service.method(MOCK_IFACE, in_signature='d', out_signature='')
def SetMountDelay(self, seconds):
    '''How long every mount takes before it answers (the service's whole loop waits meanwhile).'''
    self.mount_delay = seconds


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def AddIdleDisks(self, count):
    '''`count` fixed disks, none removable, each a drive and a block device without a file system, as
    a machine with thousands of disks or device-mapper volumes shows them.'''
    for i in range(count):
        name = 'idle%d' % i
        self.AddObject(drive_path(name), DRIVE, {
            'Removable': dbus.Boolean(False),
            'MediaRemovable': dbus.Boolean(False),
            'Optical': dbus.Boolean(False),
            'ConnectionBus': dbus.String(''),
            'MediaCompatibility': dbus.Array([], signature='s'),
        }, [])
        self.AddObject(block_path(name), BLOCK, {
            'Device': byte_string('/dev/dm-%d' % i),
            'PreferredDevice': byte_string('/dev/dm-%d' % i),
            'DeviceNumber': dbus.UInt64((253 << 8) + i),
            'IdUsage': dbus.String(''),
            'IdLabel': dbus.String(''),
            'Drive': dbus.ObjectPath(drive_path(name)),
            'HintSystem': dbus.Boolean(True),
            'HintIgnore': dbus.Boolean(False),
        }, [])

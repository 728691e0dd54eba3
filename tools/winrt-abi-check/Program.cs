// winrt-abi-check WINMD HEADER...
//
// For every interface or delegate whose vtable a widl-generated C header
// declares, checks against Windows.winmd that
//   - its IID is Microsoft's (for a parameterised instance, the IID the
//     Windows Runtime derives from the generic's GUID and the argument
//     signature), and
//   - each declared method sits in the same vtable slot as in the metadata
//     (IUnknown / IInspectable first, then the metadata's method order).
// Prints one line per checked type and every difference; exits 1 on any.

using System.Buffers.Binary;
using System.Collections.Immutable;
using System.Reflection.Metadata;
using System.Reflection.Metadata.Ecma335;
using System.Reflection.PortableExecutable;
using System.Security.Cryptography;
using System.Text;
using System.Text.RegularExpressions;

if (args.Length < 2) {
    Console.Error.WriteLine("usage: winrt-abi-check WINMD HEADER...");
    return 2;
}

using var stream = File.OpenRead(args[0]);
using var pe = new PEReader(stream);
// No projection: the raw Windows Runtime names (IVectorView, not IReadOnlyList).
var metadata = new Winmd(pe.GetMetadataReader(MetadataReaderOptions.None), pe.GetMetadata().GetContent());

var failures = 0;
var checkedTypes = 0;
foreach (var header in args.Skip(1)) {
    var text = File.ReadAllText(header);
    var iids = Header.Iids(text);
    var uuids = Header.Iids(text, @"__CRT_UUID_DECL\(");
    foreach (var (cName, slots) in Header.Vtables(text)) {
        checkedTypes++;
        var problems = metadata.Check(cName, slots, iids.GetValueOrDefault(cName));
        if (uuids.TryGetValue(cName, out var uuid) && uuid != iids.GetValueOrDefault(cName)) {
            problems.Add($"__uuidof gives {uuid}, not the declared IID");
        }
        if (problems.Count == 0) {
            Console.WriteLine($"ok   {Header.WinrtName(cName)}: IID and {slots.Count} slots");
        } else {
            failures += problems.Count;
            foreach (var p in problems) Console.WriteLine($"FAIL {Header.WinrtName(cName)}: {p}");
        }
    }
}
if (checkedTypes == 0) {
    Console.WriteLine("FAIL no vtable found in the headers");
    return 1;
}
Console.WriteLine(failures == 0
    ? $"{checkedTypes} types match Windows.winmd"
    : $"{failures} differences from Windows.winmd");
return failures == 0 ? 0 : 1;

static class Header {
    // widl's C names: __x_ABI_CWindows_CFoo_CIBar for Windows.Foo.IBar,
    // __FIAsyncOperation_1_Windows__CFoo__CBar for IAsyncOperation<Windows.Foo.Bar>,
    // __FITypedEventHandler_2_Windows__CFoo__CBar_IInspectable for
    // ITypedEventHandler<Windows.Foo.Bar,IInspectable> (arguments apart by one
    // underscore), and plain names (IAsyncInfo) for the classic headers.
    public static string WinrtName(string cName) {
        if (cName.StartsWith("__x_ABI_C")) return cName["__x_ABI_C".Length..].Replace("_C", ".");
        var generic = Regex.Match(cName, @"^__F(\w+?)_(\d+)_(\w+)$");
        if (generic.Success) {
            var arguments = string.Join(",", generic.Groups[3].Value.Replace("__C", ".").Split('_'));
            return $"{generic.Groups[1].Value}`{generic.Groups[2].Value}<{arguments}>";
        }
        return cName;
    }

    // The IIDs of DEFINE_GUID(IID_x, ...) (C) or of __CRT_UUID_DECL(x, ...)
    // (what __uuidof gives in C++).
    public static Dictionary<string, Guid> Iids(string text, string macro = @"DEFINE_GUID\(IID_") {
        var result = new Dictionary<string, Guid>();
        var pattern = new Regex(macro + @"(\w+),\s*" + string.Join(@",\s*", Enumerable.Repeat(@"0x([0-9a-fA-F]+)", 11)) + @"\)");
        foreach (Match m in pattern.Matches(text)) {
            uint Hex(int i) => Convert.ToUInt32(m.Groups[i].Value, 16);
            result[m.Groups[1].Value] = new Guid(Hex(2), (ushort)Hex(3), (ushort)Hex(4),
                (byte)Hex(5), (byte)Hex(6), (byte)Hex(7), (byte)Hex(8), (byte)Hex(9), (byte)Hex(10), (byte)Hex(11), (byte)Hex(12));
        }
        return result;
    }

    public static IEnumerable<(string, List<string>)> Vtables(string text) {
        var vtable = new Regex(@"typedef struct (\w+)Vtbl \{(.*?)\} \1Vtbl;", RegexOptions.Singleline);
        var method = new Regex(@"\(STDMETHODCALLTYPE \*(\w+)\)");
        foreach (Match m in vtable.Matches(text)) {
            yield return (m.Groups[1].Value, method.Matches(m.Groups[2].Value).Select(x => x.Groups[1].Value).ToList());
        }
    }
}

sealed class Winmd {
    static readonly Guid PinterfaceNamespace = new("11f47ad5-7b73-42c0-abae-878b1e16adee");
    static readonly string[] UnknownSlots = { "QueryInterface", "AddRef", "Release" };
    static readonly string[] InspectableSlots = { "QueryInterface", "AddRef", "Release", "GetIids", "GetRuntimeClassName", "GetTrustLevel" };

    readonly MetadataReader md;
    readonly ImmutableArray<byte> image;  // the metadata block md reads
    readonly Dictionary<string, TypeDefinitionHandle> byFullName = new();
    readonly Dictionary<string, List<string>> byShortName = new();

    public Winmd(MetadataReader reader, ImmutableArray<byte> metadataImage) {
        md = reader;
        image = metadataImage;
        foreach (var handle in md.TypeDefinitions) {
            var type = md.GetTypeDefinition(handle);
            var name = md.GetString(type.Name);
            var full = $"{md.GetString(type.Namespace)}.{name}";
            byFullName[full] = handle;
            if (!byShortName.TryGetValue(name, out var list)) byShortName[name] = list = new();
            list.Add(full);
        }
    }

    public List<string> Check(string cName, List<string> slots, Guid? declaredIid) {
        var problems = new List<string>();
        var winrtName = Header.WinrtName(cName);
        var generic = Regex.Match(winrtName, @"^(\w+`\d+)<(.+)>$");
        TypeDefinitionHandle handle;
        Guid expected;
        try {
            if (generic.Success) {
                handle = Resolve(generic.Groups[1].Value);
                // IInspectable is no type of Windows.winmd; its signature is fixed.
                var arguments = generic.Groups[2].Value.Split(',')
                    .Select(a => a == "IInspectable" ? "cinterface(IInspectable)" : Signature(Resolve(a))).ToList();
                expected = ParameterisedIid(TypeGuid(handle), arguments);
            } else {
                handle = Resolve(winrtName);
                expected = TypeGuid(handle);
            }
        } catch (KeyNotFoundException e) {
            problems.Add(e.Message);
            return problems;
        }

        if (declaredIid is null) problems.Add("no IID declared");
        else if (declaredIid != expected) problems.Add($"IID {declaredIid} but Windows.winmd gives {expected}");

        var type = md.GetTypeDefinition(handle);
        var isDelegate = IsDelegate(type);
        var expectedSlots = (isDelegate ? UnknownSlots : InspectableSlots).Select(s => new[] { s }).ToList();
        foreach (var m in type.GetMethods()) {
            var method = md.GetMethodDefinition(m);
            var name = md.GetString(method.Name);
            if (name == ".ctor") continue;
            var names = new List<string> { name };
            var overload = AttributeString(method.GetCustomAttributes(), "OverloadAttribute");
            if (overload is not null) names.Add(overload);
            expectedSlots.Add(names.ToArray());
        }
        for (var slot = 0; slot < slots.Count; slot++) {
            if (slot >= expectedSlots.Count) {
                problems.Add($"slot {slot} declares {slots[slot]}, beyond the {expectedSlots.Count} slots of Windows.winmd");
            } else if (!expectedSlots[slot].Contains(slots[slot])) {
                problems.Add($"slot {slot} declares {slots[slot]} but Windows.winmd has {string.Join(" / ", expectedSlots[slot])}");
            }
        }
        return problems;
    }

    TypeDefinitionHandle Resolve(string name) {
        if (byFullName.TryGetValue(name, out var handle)) return handle;
        if (byShortName.TryGetValue(name, out var candidates) && candidates.Count == 1) return byFullName[candidates[0]];
        // widl names delegates like interfaces: IAsyncOperationCompletedHandler for AsyncOperationCompletedHandler.
        if (name.StartsWith('I') && byShortName.TryGetValue(name[1..], out candidates) && candidates.Count == 1) {
            var handle2 = byFullName[candidates[0]];
            if (IsDelegate(md.GetTypeDefinition(handle2))) return handle2;
        }
        throw new KeyNotFoundException($"{name} is not (uniquely) in Windows.winmd");
    }

    bool IsDelegate(TypeDefinition type) {
        if (type.BaseType.IsNil || type.BaseType.Kind != HandleKind.TypeReference) return false;
        var baseRef = md.GetTypeReference((TypeReferenceHandle)type.BaseType);
        return md.GetString(baseRef.Name) == "MulticastDelegate";
    }

    bool IsEnum(TypeDefinition type) {
        if (type.BaseType.IsNil || type.BaseType.Kind != HandleKind.TypeReference) return false;
        return md.GetString(md.GetTypeReference((TypeReferenceHandle)type.BaseType).Name) == "Enum";
    }

    string FullName(TypeDefinitionHandle handle) {
        var type = md.GetTypeDefinition(handle);
        return $"{md.GetString(type.Namespace)}.{md.GetString(type.Name)}";
    }

    string AttributeName(CustomAttribute attribute) {
        if (attribute.Constructor.Kind == HandleKind.MemberReference) {
            var parent = md.GetMemberReference((MemberReferenceHandle)attribute.Constructor).Parent;
            if (parent.Kind == HandleKind.TypeReference) return md.GetString(md.GetTypeReference((TypeReferenceHandle)parent).Name);
        } else if (attribute.Constructor.Kind == HandleKind.MethodDefinition) {
            var parent = md.GetMethodDefinition((MethodDefinitionHandle)attribute.Constructor).GetDeclaringType();
            return md.GetString(md.GetTypeDefinition(parent).Name);
        }
        return "";
    }

    BlobReader? AttributeBlob(CustomAttributeHandleCollection attributes, string name) {
        foreach (var h in attributes) {
            var attribute = md.GetCustomAttribute(h);
            if (AttributeName(attribute) != name) continue;
            var blob = md.GetBlobReader(attribute.Value);
            blob.ReadUInt16();  // prolog
            return blob;
        }
        return null;
    }

    string? AttributeString(CustomAttributeHandleCollection attributes, string name) {
        var blob = AttributeBlob(attributes, name);
        if (blob is null) return null;
        var reader = blob.Value;
        return reader.ReadSerializedString();
    }

    Guid TypeGuid(TypeDefinitionHandle handle) {
        var blob = AttributeBlob(md.GetTypeDefinition(handle).GetCustomAttributes(), "GuidAttribute")
            ?? throw new KeyNotFoundException($"{FullName(handle)} has no GUID in Windows.winmd");
        var r = blob;
        return new Guid(r.ReadUInt32(), r.ReadUInt16(), r.ReadUInt16(), r.ReadByte(), r.ReadByte(), r.ReadByte(),
            r.ReadByte(), r.ReadByte(), r.ReadByte(), r.ReadByte(), r.ReadByte());
    }

    static string Braced(Guid guid) => "{" + guid.ToString("D").ToLowerInvariant() + "}";

    // The type signature the Windows Runtime uses to derive parameterised IIDs.
    string Signature(TypeDefinitionHandle handle) {
        var type = md.GetTypeDefinition(handle);
        if (IsDelegate(type)) return $"delegate({Braced(TypeGuid(handle))})";
        if (IsEnum(type)) return $"enum({FullName(handle)};i4)";
        if ((type.Attributes & System.Reflection.TypeAttributes.Interface) != 0) return Braced(TypeGuid(handle));
        foreach (var i in type.GetInterfaceImplementations()) {
            var impl = md.GetInterfaceImplementation(i);
            if (AttributeBlob(impl.GetCustomAttributes(), "DefaultAttribute") is null) continue;
            return $"rc({FullName(handle)};{InterfaceSignature(impl.Interface)})";
        }
        throw new KeyNotFoundException($"{FullName(handle)}: no default interface in Windows.winmd");
    }

    string InterfaceSignature(EntityHandle handle) => handle.Kind switch {
        HandleKind.TypeDefinition => Signature((TypeDefinitionHandle)handle),
        HandleKind.TypeReference => Signature(ResolveReference(handle)),
        _ => InstanceSignature(handle),
    };

    TypeDefinitionHandle ResolveReference(EntityHandle handle) {
        var reference = md.GetTypeReference((TypeReferenceHandle)handle);
        return Resolve($"{md.GetString(reference.Namespace)}.{md.GetString(reference.Name)}");
    }

    // An instantiated generic interface: a row of the TypeSpec table, whose
    // one column is the blob index of its signature.
    string InstanceSignature(EntityHandle handle) {
        if (!MetadataTokens.TryGetTableIndex(handle.Kind, out var table) || table != TableIndex.TypeSpec) {
            throw new KeyNotFoundException($"unexpected interface handle {handle.Kind}");
        }
        var rowSize = md.GetTableRowSize(TableIndex.TypeSpec);
        var row = image.AsSpan()[(md.GetTableMetadataOffset(TableIndex.TypeSpec) + (MetadataTokens.GetRowNumber(handle) - 1) * rowSize)..];
        var blobIndex = rowSize == 2 ? BinaryPrimitives.ReadUInt16LittleEndian(row) : BinaryPrimitives.ReadInt32LittleEndian(row);
        var blob = md.GetBlobReader(MetadataTokens.BlobHandle(blobIndex));
        return BlobTypeSignature(ref blob);
    }

    // One type of a signature blob (ECMA-335 II.23.2.12), spelt as the
    // Windows Runtime spells it when it derives parameterised IIDs.
    string BlobTypeSignature(ref BlobReader blob) {
        switch (blob.ReadSignatureTypeCode()) {
            case SignatureTypeCode.GenericTypeInstance: {
                blob.ReadSignatureTypeCode();  // CLASS or VALUETYPE
                var generic = BlobHandleSignature(blob.ReadTypeHandle());
                var count = blob.ReadCompressedInteger();
                var arguments = new List<string>();
                for (var i = 0; i < count; i++) arguments.Add(BlobTypeSignature(ref blob));
                return $"pinterface({generic};{string.Join(";", arguments)})";
            }
            case SignatureTypeCode.TypeHandle: return BlobHandleSignature(blob.ReadTypeHandle());
            case SignatureTypeCode.OptionalModifier or SignatureTypeCode.RequiredModifier:
                blob.ReadTypeHandle();  // a modifier changes nothing here
                return BlobTypeSignature(ref blob);
            case SignatureTypeCode.String: return "string";
            case SignatureTypeCode.Int32: return "i4";
            case SignatureTypeCode.UInt32: return "u4";
            case SignatureTypeCode.Int64: return "i8";
            case SignatureTypeCode.UInt64: return "u8";
            case SignatureTypeCode.Boolean: return "b1";
            case SignatureTypeCode.Object: return "cinterface(IInspectable)";
            case var code: throw new NotSupportedException(code.ToString());
        }
    }

    string BlobHandleSignature(EntityHandle handle) => handle.Kind switch {
        HandleKind.TypeDefinition => TypeDefinitionSignature((TypeDefinitionHandle)handle),
        HandleKind.TypeReference => TypeDefinitionSignature(ResolveReference(handle)),
        _ => InstanceSignature(handle),
    };

    // A generic type in an instantiation stands for its GUID alone.
    string TypeDefinitionSignature(TypeDefinitionHandle handle) =>
        md.GetTypeDefinition(handle).GetGenericParameters().Count > 0 ? Braced(TypeGuid(handle)) : Signature(handle);

    static Guid ParameterisedIid(Guid generic, List<string> arguments) {
        var signature = $"pinterface({Braced(generic)};{string.Join(";", arguments)})";
        var data = new List<byte>(BigEndian(PinterfaceNamespace));
        data.AddRange(Encoding.UTF8.GetBytes(signature));
        var hash = SHA1.HashData(data.ToArray());
        hash[6] = (byte)((hash[6] & 0x0f) | 0x50);
        hash[8] = (byte)((hash[8] & 0x3f) | 0x80);
        return new Guid((uint)(hash[0] << 24 | hash[1] << 16 | hash[2] << 8 | hash[3]), (ushort)(hash[4] << 8 | hash[5]),
            (ushort)(hash[6] << 8 | hash[7]), hash[8], hash[9], hash[10], hash[11], hash[12], hash[13], hash[14], hash[15]);
    }

    static byte[] BigEndian(Guid guid) {
        var b = guid.ToByteArray();
        return new[] { b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15] };
    }
}

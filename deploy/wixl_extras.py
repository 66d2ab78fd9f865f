"""What wixl 0.101 cannot write, written into the package it built.

pellomar.wxs says these things as WiX does; wixl stops at a Component's
Condition and ignores the other two, so scripts/package.sh hands wixl the
source without them and then sets them in the built package's tables:

  <Component><Condition>EXPR</Condition>    the Component row's Condition
  <Feature><Condition Level="N">EXPR</Condition>   a row of the Condition table
  <UpgradeVersion MigrateFeatures="yes">   the Upgrade row's attribute bit 1
  <Property Secure="yes">                  the name in SecureCustomProperties

    python3 deploy/wixl_extras.py strip WXS OUT_WXS     the source for wixl
    python3 deploy/wixl_extras.py apply WXS MSI         the tables set (msibuild)
"""
import subprocess
import sys
import xml.etree.ElementTree as ET

NS = "http://schemas.microsoft.com/wix/2006/wi"
W = "{%s}" % NS
MIGRATE_FEATURES = 0x1  # msidbUpgradeAttributesMigrateFeatures


def extras(root):
    conditions = {}
    for comp in root.iter(W + "Component"):
        for cond in comp.findall(W + "Condition"):
            conditions[comp.get("Id")] = (cond.text or "").strip()
    levels = [(f.get("Id"), int(c.get("Level")), (c.text or "").strip())
              for f in root.iter(W + "Feature") for c in f.findall(W + "Condition")]
    migrate = [u.get("Property") for u in root.iter(W + "UpgradeVersion") if u.get("MigrateFeatures") == "yes"]
    secure = [p.get("Id") for p in root.iter(W + "Property") if p.get("Secure") == "yes"]
    return conditions, levels, migrate, secure


def strip(wxs, out):
    ET.register_namespace("", NS)
    tree = ET.parse(wxs)
    for parent in [*tree.getroot().iter(W + "Component"), *tree.getroot().iter(W + "Feature")]:
        for cond in parent.findall(W + "Condition"):
            parent.remove(cond)
    for u in tree.getroot().iter(W + "UpgradeVersion"):
        u.attrib.pop("MigrateFeatures", None)
    for p in tree.getroot().iter(W + "Property"):
        p.attrib.pop("Secure", None)
    tree.write(out, encoding="utf-8", xml_declaration=True)


def table(msi, name):
    """The rows of an exported table, each a list of its columns' texts."""
    text = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True, check=True).stdout
    return [line.split("\t") for line in text.replace("\r", "").split("\n")[3:] if line]


def quoted(text):
    if "'" in text:
        sys.exit(f"wixl_extras: a value with a single quote cannot be written: {text}")
    return f"'{text}'"


def apply(wxs, msi):
    conditions, levels, migrate, secure = extras(ET.parse(wxs).getroot())
    queries = []
    known = {row[0] for row in table(msi, "Component")}
    for comp, expr in conditions.items():
        if comp not in known:
            sys.exit(f"wixl_extras: the package has no component {comp}")
        queries.append(f"UPDATE `Component` SET `Condition` = {quoted(expr)} WHERE `Component` = {quoted(comp)}")
    if levels:
        known = {row[0] for row in table(msi, "Feature")}
        queries.append("CREATE TABLE `Condition` (`Feature_` CHAR(38) NOT NULL, `Level` SHORT NOT NULL, "
                       "`Condition` CHAR(255) PRIMARY KEY `Feature_`, `Level`)")
        for feature, level, expr in levels:
            if feature not in known:
                sys.exit(f"wixl_extras: the package has no feature {feature}")
            queries.append(f"INSERT INTO `Condition` (`Feature_`, `Level`, `Condition`) "
                           f"VALUES ({quoted(feature)}, {level}, {quoted(expr)})")
    columns = ["UpgradeCode", "VersionMin", "VersionMax", "Language", "Attributes", "Remove", "ActionProperty"]
    upgrades = {row[6]: row for row in table(msi, "Upgrade")}
    for prop in migrate:
        if prop not in upgrades:
            sys.exit(f"wixl_extras: the package has no Upgrade row for {prop}")
        # Attributes is part of the row's key: the row is written anew.
        row = dict(zip(columns, upgrades[prop]))
        row["Attributes"] = str(int(row["Attributes"]) | MIGRATE_FEATURES)
        names = [c for c in columns if row[c]]
        values = [row[c] if c == "Attributes" else quoted(row[c]) for c in names]
        queries.append(f"DELETE FROM `Upgrade` WHERE `ActionProperty` = {quoted(prop)}")
        queries.append(f"INSERT INTO `Upgrade` ({', '.join(f'`{c}`' for c in names)}) VALUES ({', '.join(values)})")
    if secure:
        props = dict((row[0], row[1]) for row in table(msi, "Property"))
        names = [n for n in props.get("SecureCustomProperties", "").split(";") if n]
        names += [n for n in secure if n not in names]
        value = quoted(";".join(names))
        if "SecureCustomProperties" in props:
            queries.append(f"UPDATE `Property` SET `Value` = {value} WHERE `Property` = 'SecureCustomProperties'")
        else:
            queries.append(f"INSERT INTO `Property` (`Property`, `Value`) VALUES ('SecureCustomProperties', {value})")
    for q in queries:
        subprocess.run(["msibuild", msi, "-q", q], check=True)


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("strip", "apply"):
        sys.exit(__doc__)
    {"strip": strip, "apply": apply}[sys.argv[1]](sys.argv[2], sys.argv[3])

<?xml version="1.0" encoding="UTF-8"?>
<!-- The item list of a served site: one line per delivered file (res) with the id of the item
     that holds it, the id of its location and its stored file name. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" indent="no"/>
  <xsl:template match="/">
    <itemlocalelst>
      <xsl:for-each select="//res[ancestor::item][@name != '']">
        <item id="{ancestor::item[1]/@id}" localeid="{@localeid}" filename="{@name}"/>
      </xsl:for-each>
    </itemlocalelst>
  </xsl:template>
</xsl:stylesheet>

<?xml version="1.0" encoding="UTF-8"?>
<!--
  参照資料（フォルダ情報取込み）の変換。
  入力はメディア情報全体（virtualmedia）です。利用者が選んだ（f="y" の）フォルダとファイルだけを
  取り込みます。ファイルごとに item「ファイル」、フォルダの構成を lf のフォルダ階層にします。
  出力の contents の id は取込みの際に参照資料（contents 6）の下に作った contents の id になり、
  その value は最初の xsl:param（取り込むフォルダの名前）です。
  ファイルの res の localeid はメディア情報のファイルの id（そのフォルダの場所）です。
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:msxsl="urn:schemas-microsoft-com:xslt" exclude-result-prefixes="msxsl">
  <!-- 取り込むフォルダの名前。取込みの際にこの最初の xsl:param の値が設定されます。 -->
  <xsl:param name="foldername"></xsl:param>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:template match="/">
    <xsl:apply-templates select="*"/>
  </xsl:template>

  <xsl:template match="/*">
    <xsl:variable name="name">
      <xsl:choose>
        <xsl:when test="normalize-space($foldername) != ''"><xsl:value-of select="$foldername"/></xsl:when>
        <xsl:otherwise>参照資料</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="tree">
      <xsl:call-template name="folder">
        <xsl:with-param name="set" select="media"/>
        <xsl:with-param name="name" select="string($name)"/>
        <xsl:with-param name="code" select="'0'"/>
        <xsl:with-param name="path" select="''"/>
      </xsl:call-template>
    </xsl:variable>
    <site>
      <xsl:call-template name="contents">
        <xsl:with-param name="tree" select="msxsl:node-set($tree)/d"/>
        <xsl:with-param name="kind" select="'参照資料'"/>
        <xsl:with-param name="name" select="string($name)"/>
      </xsl:call-template>
    </site>
  </xsl:template>

  <!--
    第1段：フォルダ構成を d（フォルダ）と f（ファイル）に写します。同じフォルダの下に同名の
    フォルダやファイルが重ねて現れたとき（読込みの重なり、複数メディアのまとめ）は一つとし、
    同名のフォルダの中身はまとめます。code はフォルダの階層の code（根のファイルは 0）、
    path は根からのフォルダ（名前を "/" で区切ります）です。
  -->
  <xsl:template name="folder">
    <xsl:param name="set"/>
    <xsl:param name="name"/>
    <xsl:param name="code"/>
    <xsl:param name="path"/>
    <d name="{$name}" code="{$code}" path="{$path}">
      <xsl:for-each select="$set/a[@type = '0'][@f = 'y']">
        <xsl:if test="generate-id(.) = generate-id($set/a[@type = '0'][@f = 'y'][@name = current()/@name])">
          <f name="{@name}" id="{@id}" s="{@s}" t="{@t}" code="{$code}" path="{$path}" folder="{$name}"/>
        </xsl:if>
      </xsl:for-each>
      <xsl:for-each select="$set/a[@type = '1'][@f = 'y']">
        <xsl:if test="generate-id(.) = generate-id($set/a[@type = '1'][@f = 'y'][@name = current()/@name])">
          <xsl:call-template name="folder">
            <xsl:with-param name="set" select="$set/a[@type = '1'][@f = 'y'][@name = current()/@name]"/>
            <xsl:with-param name="name" select="@name"/>
            <xsl:with-param name="code" select="count(preceding::a[@type = '1']) + count(ancestor::a[@type = '1']) + 1"/>
            <xsl:with-param name="path">
              <xsl:if test="$path != ''"><xsl:value-of select="concat($path, '/')"/></xsl:if>
              <xsl:value-of select="@name"/>
            </xsl:with-param>
          </xsl:call-template>
        </xsl:if>
      </xsl:for-each>
    </d>
  </xsl:template>

  <!-- 第2段：フォルダごとにフォルダ階層の節を一つ作ります。count はその下のファイル数です。 -->
  <xsl:template match="d" mode="lf">
    <lf name="フォルダ" code="{@code}" value="{@name}" count="{count(.//f)}" comment="">
      <xsl:apply-templates select="d" mode="lf"/>
    </lf>
  </xsl:template>

  <!-- ファイルごとに item を一つ作ります。sf "current" はファイルを持つフォルダの節（code）です。 -->
  <xsl:template match="f" mode="item">
    <item id="" name="ファイル" value="ファイル">
      <sf name="current" code="{@code}" value="{@folder}"/>
      <sf name="ファイル名" value="{@name}"/>
      <sf name="格納フォルダ" value="{@path}"/>
      <sf name="サイズ" value="{@s}"/>
      <sf name="更新日" value="{@t}"/>
      <xsl:call-template name="res">
        <xsl:with-param name="path" select="@path"/>
        <xsl:with-param name="name" select="@name"/>
        <xsl:with-param name="localeid" select="@id"/>
      </xsl:call-template>
    </item>
  </xsl:template>

  <!-- 根のフォルダ $name の contents（フォルダ階層と item）。 -->
  <xsl:template name="contents">
    <xsl:param name="tree"/>
    <xsl:param name="kind"/>
    <xsl:param name="name"/>
    <contents id="" name="{$kind}" value="{$name}" count="{count($tree//f)}">
      <lf name="{$name}" code="0" value="{$name}" count="{count($tree//f)}" comment="ROOT">
        <lf name="フォルダ階層" code="-2" value="" count="" comment="ROOT"/>
        <xsl:apply-templates select="$tree/d" mode="lf"/>
      </lf>
      <xsl:apply-templates select="$tree//f" mode="item"/>
    </contents>
  </xsl:template>

  <!-- item のファイル。localeid はメディア情報がそのファイルに与えた場所の id です。 -->
  <xsl:template name="res">
    <xsl:param name="path"/>
    <xsl:param name="name"/>
    <xsl:param name="localeid" select="'0'"/>
    <xsl:variable name="ext">
      <xsl:if test="contains($name, '.')">
        <xsl:call-template name="extension">
          <xsl:with-param name="name" select="substring-after($name, '.')"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <res path="{$path}" name="{$name}" ext="{translate($ext, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')}" localeid="{$localeid}"/>
  </xsl:template>

  <!-- ファイル名の最後の "." より後（最初の "." より後の文字列を渡して呼びます）。 -->
  <xsl:template name="extension">
    <xsl:param name="name"/>
    <xsl:choose>
      <xsl:when test="contains($name, '.')">
        <xsl:call-template name="extension">
          <xsl:with-param name="name" select="substring-after($name, '.')"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$name"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>

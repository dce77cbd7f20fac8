<?xml version="1.0" encoding="UTF-8"?>
<!--
  図面管理ファイル（DRAWING.XML、2017年の CAD製図基準の DRAW04.DTD）の変換。contents 201「設計図面」へ
  取り込みます。共通情報と、図面情報の縮尺・図面番号・SXFのバージョンなどを読みます。
  図面情報一件が item「図面」一件で、図面ファイルは DRAWING フォルダにあります。
  ライフサイクル・整理番号・図面種類・図面番号・改訂履歴の sf は空の値で用意し、取込みの際に
  図面ファイル名（図面番号が先頭の命名規則）とサイトの DRAWFINF.XML から値が入ります。
  ライフサイクル・図面種類は SITE.XML の階層定義の元になります。
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <!-- 大きな管理ファイルは parts 回に分けて同時に変換され、結果が順に取り込まれます。part 回目は
       item にする要素を parts 等分した part 番目の並びだけを変換します（既定の 1／1 は全件）。 -->
  <xsl:param name="part" select="1"/>
  <xsl:param name="parts" select="1"/>

  <xsl:template match="/">
    <xsl:apply-templates select="*"/>
  </xsl:template>

  <xsl:template match="/*">
    <site>
      <!-- 共通情報が宣言するサブフォルダ：図面ファイルはフォルダと、これらのサブフォルダで探されます
           （subfolder はサイトには取り込まれません）。 -->
      <xsl:for-each select="共通情報/サブフォルダ/追加サブフォルダ名称[normalize-space() != '']">
        <subfolder path="{normalize-space()}"/>
      </xsl:for-each>
      <contents id="201" name="設計図面" value="設計図面" count="">
        <xsl:variable name="all" select="図面情報"/>
        <xsl:variable name="from" select="floor(($part - 1) * count($all) div $parts)"/>
        <xsl:variable name="to" select="floor($part * count($all) div $parts)"/>
        <xsl:apply-templates select="$all[position() &gt; $from and position() &lt;= $to]"/>
      </contents>
    </site>
  </xsl:template>

  <xsl:template match="図面情報">
    <xsl:variable name="file" select="normalize-space(図面ファイル名)"/>
    <item id="" name="図面" value="図面">
      <sf name="図面名" value="{normalize-space(図面名)}"/>
      <sf name="図面ファイル名" value="{$file}"/>
      <sf name="ライフサイクル" value=""/>
      <sf name="整理番号" value=""/>
      <sf name="図面種類" value=""/>
      <sf name="図面番号" value=""/>
      <sf name="改訂履歴" value=""/>
      <sf name="作成者名" value="{normalize-space(作成者名)}"/>
      <sf name="縮尺" value="{normalize-space(縮尺)}"/>
      <sf name="対象工種-数値" value="{normalize-space(/*/共通情報/対象工種-数値)}"/>
      <sf name="図面ファイル作成ソフトウェア名" value="{normalize-space(図面ファイル作成ソフトウェア名)}"/>
      <sf name="SXFのバージョン" value="{normalize-space(SXFのバージョン)}"/>
      <xsl:if test="$file != ''">
        <xsl:call-template name="res">
          <xsl:with-param name="path" select="''"/>
          <xsl:with-param name="name" select="$file"/>
        </xsl:call-template>
      </xsl:if>
    </item>
  </xsl:template>

  <!-- item のファイル。場所は取込みの際に探されます（それまで localeid は "0"）。 -->
  <xsl:template name="res">
    <xsl:param name="path"/>
    <xsl:param name="name"/>
    <xsl:variable name="ext">
      <xsl:if test="contains($name, '.')">
        <xsl:call-template name="extension">
          <xsl:with-param name="name" select="substring-after($name, '.')"/>
        </xsl:call-template>
      </xsl:if>
    </xsl:variable>
    <res path="{$path}" name="{$name}" ext="{translate($ext, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')}" localeid="0"/>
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
